/*
 * Wraps the system-specific functions in simpler forms that return a value and drop the success
 * flag.
 */
#include "platform/Platform.h"

// What every system shares; each system's own half is in Platform_linux.cpp and
// Platform_windows.cpp.
namespace platform
{
juce::String environmentVariable (const juce::String& name)
{
    juce::String value;
    environmentVariableExists (name, value);
    return value;
}

bool looksLikeSetupProgram (const juce::File& program)
{
    juce::FileInputStream in (program);
    char head[4] = {};
    // Two bytes are enough for "MZ" or "#!"; the rest of `head` stays zero, so a two-byte file is
    // tested as 'M', 'Z', 0, 0.
    if (! in.openedOk() || in.read (head, sizeof (head)) < 2)
        return false;
    return startsAsProgram (head);
}

juce::MemoryBlock protectForUser (const juce::MemoryBlock& data)
{
    juce::MemoryBlock sealed;
    // The flag can be dropped because a failure leaves the block empty.
    protectForUser (data, sealed);
    return sealed;
}

juce::MemoryBlock unprotectForUser (const juce::MemoryBlock& sealed)
{
    juce::MemoryBlock data;
    unprotectForUser (sealed, data);
    return data;
}
} // namespace platform
