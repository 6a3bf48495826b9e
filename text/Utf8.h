#pragma once

#include <juce_core/juce_core.h>

namespace utf8
{
/** True when the text's bytes are strict UTF-8: no overlong forms, surrogates, values
    past U+10FFFF or cut sequences. The framework keeps a string's bytes as they came
    but decodes damaged ones differently from one place to the next (skipping blanks
    and reading a value in its JSON parser; measuring and copying a name when it lists
    a folder, which then overruns its buffer), so text from outside is checked first. */
bool isStrict (const juce::String& text);
} // namespace utf8
