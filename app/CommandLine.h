#pragma once

#include <cstdio>
#include <juce_core/juce_core.h>

#include "products/Product.h"

namespace app
{
/** Splits the parameter text as the command-line modes read it: blanks, tabs and
    line breaks end a token (never merged), double quotes keep a stretch together,
    then each token is unquoted. */
juce::StringArray tokeniseCommandLine (const juce::String& parameters);

/** What a `--check` line cannot run as written: no name, an empty one, or more than one.
    The usage line for standard error (the process then ends with 2, and nothing is done);
    empty for every other line, which runs as written. */
juce::String commandLineMistake (const juce::String& parameters);

/** Runs `--install-zip PACKAGE NAME`, `--remove NAME` or `--check NAME`: prints the
    one result line on standard output and returns the exit code (0 or 1). Called on
    the message thread before the message loop runs. */
int runPackageOperation (const juce::String& parameters);

/** The same, writing the result line to `out` (flushed before returning). */
int runPackageOperation (const juce::String& parameters, std::FILE* out);

/** `--check NAME`: whether the installed bundle loads as a host would load it (in a child
    process, `LoadCheck`). True with the classes found in `message`; false with what went
    wrong (not installed, does not load, the check could not run). */
bool checkInstalledPlugin (const products::Product& product, juce::String& message);
} // namespace app
