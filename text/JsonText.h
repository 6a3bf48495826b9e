#pragma once

#include <juce_core/juce_core.h>

/** Every JSON text the program reads goes through here. The framework's parser
    recurses once per nesting level without a limit, so a few kilobytes of
    brackets from the network or a damaged file would exhaust the stack. */
namespace jsontext
{
/** Deeper input reads as the void value, as any unparsable text does (and so does a
    number the parser cannot hold, see integersWithinRange). */
constexpr int maxNestingDepth = 64;

/** Parses JSON text; the void value when it is not JSON or nested deeper than the limit. */
juce::var parse (const juce::String& text);

/** `parse` of UTF-8 bytes: a reply's body or a file's content. */
juce::var parseUtf8 (const char* data, size_t size);

/** True when no array or object in the text (outside strings) is nested deeper than the limit. */
bool nestingWithinLimit (const juce::String& text, int limit = maxNestingDepth);

/** True when every number (outside strings) has an integer part that fits a signed
    64-bit value and an exponent below 10^9. The framework's parser gathers those
    digits without a check, so beyond that it is undefined behaviour and reads as
    garbage; such text reads as void. */
bool integersWithinRange (const juce::String& text);

/** The single-line form the program writes: `{"a": 1, "b": [2, 3]}`. */
juce::String toSingleLine (const juce::var& value);
} // namespace jsontext
