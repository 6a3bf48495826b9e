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
    still be told: a descriptor to read, without blocking, one byte once it has ended, '0'
    when it ended with status 0 and '1' otherwise (nothing to read while it runs; the end
    of the file when its watcher was killed). -1 when it did not start. The caller closes it. */
int spawnWatched (const juce::StringArray& argv, const juce::StringArray& extraEnvironment = {});
} // namespace platform
