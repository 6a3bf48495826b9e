#pragma once

#include <juce_core/juce_core.h>

/** The process's environment: its variables, and on Windows its console. */
namespace platform
{
/** Reads an environment variable; the result is empty when it is unset or empty. */
juce::String environmentVariable (const juce::String& name);

/** True when the variable exists (even with an empty value); its value goes into `value`. */
bool environmentVariableExists (const juce::String& name, juce::String& value);

/** Connects standard output and error of a windowed Windows program to the console
    it was started from, unless they are already redirected; does nothing elsewhere.
    Runs by itself before the application starts; calling it again is harmless. */
void attachParentConsole();
} // namespace platform
