#include "text/JsonText.h"
#include "text/Utf8.h"

#include <cstring>

namespace jsontext
{
namespace
{
/** Calls `visit` with every character outside strings, as the framework's parser
    sees them, and with 0 for the end of the text when it is not inside a string;
    stops and returns false as soon as `visit` does. */
template <typename Visit>
bool visitOutsideStrings (const juce::String& text, Visit&& visit)
{
    // The framework's parser also takes strings in single quotes; a double quote
    // inside one must not look like the start of a string, or everything after
    // it would go unchecked.
    juce::juce_wchar quote = 0;
    bool escaped = false;
    // getAndAdvance, never ++: text read from a file may be invalid UTF-8, and ++
    // steps over the bytes a lead byte announces even past the end of the text.
    // Both stop where the parser's own reading (getAndAdvance too) stops.
    for (auto p = text.getCharPointer();;)
    {
        auto c = p.getAndAdvance();
        if (c == 0)
            break;
        if (quote != 0)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == quote)
                quote = 0;
            continue;
        }
        if (! visit (c))
            return false;
        if (c == '"' || c == '\'')
            quote = c;
    }
    return quote != 0 || visit (0);
}
bool isHighSurrogate (juce::juce_wchar c) { return c >= 0xd800 && c <= 0xdbff; }
bool isLowSurrogate (juce::juce_wchar c) { return c >= 0xdc00 && c <= 0xdfff; }

juce::String joinSurrogates (const juce::String& text)
{
    juce::Array<juce::juce_wchar> chars;
    bool any = false;
    for (auto p = text.getCharPointer();;)
    {
        auto c = p.getAndAdvance();
        if (c == 0)
            break;
        if (isHighSurrogate (c) && isLowSurrogate (*p))
            c = 0x10000 + ((c - 0xd800) << 10) + (p.getAndAdvance() - 0xdc00);
        any = any || c >= 0x10000;
        chars.add (c);
    }
    if (! any)
        return text;
    chars.add (0);
    return juce::String (juce::CharPointer_UTF32 (chars.getRawDataPointer()));
}

/** The framework writes a character beyond the 16-bit range as an escaped
    surrogate pair but reads such a pair back as two separate characters; joined
    again here, a text the program wrote reads back as it was. */
void joinSurrogatesIn (juce::var& value)
{
    if (value.isString())
        value = joinSurrogates (value.toString());
    else if (auto* array = value.getArray())
        for (auto& element : *array)
            joinSurrogatesIn (element);
    else if (auto* object = value.getDynamicObject())
    {
        auto& members = object->getProperties();
        juce::NamedValueSet joined;
        for (auto& member : members)
        {
            auto memberValue = member.value;
            joinSurrogatesIn (memberValue);
            joined.set (joinSurrogates (member.name.toString()), memberValue);
        }
        members = joined;
    }
}
} // namespace

bool nestingWithinLimit (const juce::String& text, int limit)
{
    int depth = 0;
    return visitOutsideStrings (text, [&] (juce::juce_wchar c)
                                {
        if (c == '[' || c == '{')
            return ++depth <= limit;
        if (c == ']' || c == '}')
            --depth;
        return true; });
}

bool integersWithinRange (const juce::String& text)
{
    // The framework gathers a number's integer digits in a signed 64-bit value
    // and its exponent digits in an int, neither with a check; and it takes the
    // first character after a minus sign (and blanks) as a digit, whatever it is,
    // even the end of the text, and then reads on past it.
    constexpr auto largestInteger = std::numeric_limits<juce::int64>::max();
    constexpr juce::int64 largestExponent = 999999999;
    enum
    {
        outside,
        afterMinus,
        integerPart,
        fraction,
        exponent
    } part = outside;
    juce::int64 value = 0;
    return visitOutsideStrings (text, [&] (juce::juce_wchar c)
                                {
        const bool isDigit = c >= '0' && c <= '9';
        if (part == afterMinus)
        {
            if (juce::CharacterFunctions::isWhitespace (c))
                return true;
            if (! isDigit)
                return false;
        }
        if (isDigit)
        {
            const auto digit = (juce::int64) (c - '0');
            if (part == outside || part == afterMinus)
            {
                part = integerPart;
                value = 0;
            }
            if (part == integerPart || part == exponent)
            {
                const auto largest = part == integerPart ? largestInteger : largestExponent;
                if (value > (largest - digit) / 10)
                    return false;
                value = value * 10 + digit;
            }
        }
        else if (part != outside && (c == 'e' || c == 'E'))
        {
            part = exponent;
            value = 0;
        }
        else if ((part == integerPart || part == fraction) && c == '.')
            part = fraction;
        else if (part == exponent && (c == '+' || c == '-'))
            return true;
        else
            part = c == '-' ? afterMinus : outside;
        return true; });
}

juce::var parse (const juce::String& text)
{
    if (! utf8::isStrict (text) || ! nestingWithinLimit (text) || ! integersWithinRange (text))
        return {};
    juce::var result;
    if (juce::JSON::parse (text, result).failed())
        return {};
    joinSurrogatesIn (result);
    return result;
}

juce::var parseUtf8 (const char* data, size_t size)
{
    return parse (juce::String::fromUTF8 (data, (int) size));
}

juce::String toSingleLine (const juce::var& value)
{
    return juce::JSON::toString (value, true, 15);
}
} // namespace jsontext
