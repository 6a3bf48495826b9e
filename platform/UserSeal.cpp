#include "platform/UserSeal.h"

// What every system shares; each system's own half is in UserSeal_linux.cpp and
// UserSeal_windows.cpp.
namespace platform
{
juce::MemoryBlock protectForUser (const juce::MemoryBlock& data)
{
    juce::MemoryBlock sealed;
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
