#pragma once

#include <juce_core/juce_core.h>

/** True for "--help" and "--version" alone (blanks around them aside): they print and end
    before anything else starts, and need no display. */
bool isInformationRequest (const juce::String& parameters);

/** The text such a request prints, ending in a line feed: the usage of every mode, or the
    program's name and version. */
juce::String informationText (const juce::String& parameters);
