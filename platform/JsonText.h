#pragma once

#include <juce_core/juce_core.h>

/** Every JSON text the program reads goes through here. The framework's parser
    recurses once per nesting level without a limit, so a few kilobytes of
    brackets from the network or a damaged file would exhaust the stack. */
namespace jsontext
{
/** Deeper input reads as the void value, as any unparsable text does. */
constexpr int maxNestingDepth = 64;

/** Parses JSON text; the void value when it is not JSON or nested deeper than the limit. */
juce::var parse (const juce::String& text);

/** True when no array or object in the text (outside strings) is nested deeper than the limit. */
bool nestingWithinLimit (const juce::String& text, int limit = maxNestingDepth);

/** The single-line form the program writes: `{"a": 1, "b": [2, 3]}`. */
juce::String toSingleLine (const juce::var& value);
} // namespace jsontext
