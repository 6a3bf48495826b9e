#include "platform/Environment.h"

// What every system shares; each system's own half is in Environment_linux.cpp and
// Environment_windows.cpp.
namespace platform
{
juce::String environmentVariable (const juce::String& name)
{
    juce::String value;
    environmentVariableExists (name, value);
    return value;
}
} // namespace platform
