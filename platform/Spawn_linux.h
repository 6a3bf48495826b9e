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
} // namespace platform
