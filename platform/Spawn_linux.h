#pragma once

#include <juce_core/juce_core.h>
#include <sys/types.h>

/** For the Linux halves alone. */
namespace platform
{
/** Starts a program detached (never our child, never a zombie), standard input from
    /dev/null, with our environment and the extra NAME=VALUE entries in place of any of
    the same name; a bare name is searched for on PATH alone. False when it did not start. */
bool spawnDetached (const juce::StringArray& argv, const juce::StringArray& extraEnvironment = {});

/** Starts the program at the path `argv[0]` as our own child in a session of its own,
    standard input from /dev/null, environment as `spawnDetached` makes it: for a start
    whose end is watched. Its id, or -1 when it did not start; the caller reaps it. */
pid_t spawnChild (const juce::StringArray& argv, const juce::StringArray& extraEnvironment = {});
} // namespace platform
