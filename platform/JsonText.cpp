/*
 * Counts open brackets in a plain loop before JUCE's recursive parser sees the text, so the check
 * itself uses no stack per level. Text refused by either step gives the void value.
 */
#include "platform/JsonText.h"

namespace jsontext
{
bool nestingWithinLimit (const juce::String& text, int limit)
{
    int depth = 0;
    bool inString = false, escaped = false;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        auto c = *p;
        if (inString)
        {
            // An escaped quote does not end the string: in "a\"[" the bracket is still text.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
        {
            // With a limit of 64, the 64th open bracket passes and the 65th ends the scan.
            if (++depth > limit)
                return false;
        }
        else if (c == ']' || c == '}')
            --depth;
    }
    return true;
}

juce::var parse (const juce::String& text)
{
    if (! nestingWithinLimit (text))
        return {};
    juce::var result;
    if (juce::JSON::parse (text, result).failed())
        return {};
    return result;
}

juce::String toSingleLine (const juce::var& value)
{
    // Numbers keep at most 15 decimal places.
    return juce::JSON::toString (value, true, 15);
}
} // namespace jsontext
