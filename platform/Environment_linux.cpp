#include "platform/Environment.h"

#include <cstdlib>

namespace platform
{
bool environmentVariableExists (const juce::String& name, juce::String& value)
{
    if (const char* v = ::getenv (name.toRawUTF8()))
    {
        value = juce::String::fromUTF8 (v);
        return true;
    }
    value = {};
    return false;
}

// Standard output and error are there from the start for a program of this system.
void attachParentConsole() {}
} // namespace platform
