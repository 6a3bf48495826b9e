#pragma once

#include <juce_core/juce_core.h>

namespace app
{
/** True for "--help" (whatever follows it) and "--version" alone (blanks around it aside):
    they print and end before anything else starts, and need no display. */
bool isInformationRequest (const juce::String& parameters);

/** The text such a request prints, ending in a line feed: the usage of every mode, or the
    program's name and version. */
juce::String informationText (const juce::String& parameters);

/** The usage line of one mode ("--remove" gives "Usage: ruzaviz --remove NAME"), ending in a
    line feed; the line that points to --help for a mode it does not know. */
juce::String usageLine (const juce::String& mode);
} // namespace app
