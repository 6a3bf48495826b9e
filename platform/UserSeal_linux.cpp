#include "platform/UserSeal.h"

namespace platform
{
// The account record relies on its owner-only file mode here; sealing changes nothing.
bool protectForUser (const juce::MemoryBlock& data, juce::MemoryBlock& sealed)
{
    sealed = data;
    return true;
}

bool unprotectForUser (const juce::MemoryBlock& sealed, juce::MemoryBlock& data)
{
    data = sealed;
    return true;
}
} // namespace platform
