#pragma once

#include <juce_core/juce_core.h>

/** Splits the parameter text as the command-line modes read it: blanks, tabs and
    line breaks end a token (never merged), double quotes keep a stretch together,
    then each token is unquoted. */
juce::StringArray tokeniseCommandLine (const juce::String& parameters);

/** Runs `--install-zip PACKAGE NAME` or `--remove NAME`: prints the one result
    line on standard output and returns the exit code (0 or 1). */
int runPackageOperation (const juce::String& parameters);
