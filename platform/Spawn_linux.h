#pragma once

#include <juce_core/juce_core.h>

/** For the Linux halves alone. */
namespace platform
{
/** Starts a program detached (never our child, never a zombie), standard input from
    /dev/null, output and error ours and no other descriptor of ours, with our
    environment and the extra NAME=VALUE entries in place of any of the same name; a
    bare name is searched for on PATH alone. False when it did not start. */
bool spawnDetached (const juce::StringArray& argv, const juce::StringArray& extraEnvironment = {});

/** `spawnDetached` of the program at the path `argv[0]` (no PATH search), whose end can
    still be told: a descriptor to read without blocking, which gives the program's exit
    status in decimal digits once it has ended, then the end of the file (nothing while it
    runs; the end of the file alone when its watcher was killed). -1 when it did not start.
    The caller closes it. */
int spawnWatched (const juce::StringArray& argv, const juce::StringArray& extraEnvironment = {});
} // namespace platform
