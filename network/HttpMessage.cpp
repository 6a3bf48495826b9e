/*
 * Looks up reply headers by name without regard to case, in the order received, and reads numbers
 * out of header text.
 */
#include "network/HttpMessage.h"

#include <limits>

namespace network
{
bool HttpReply::hasHeader (const juce::String& name) const
{
    for (auto& h : headers)
        if (h.first.equalsIgnoreCase (name))
            return true;
    return false;
}

juce::String HttpReply::header (const juce::String& name) const
{
    for (auto& h : headers)
        if (h.first.equalsIgnoreCase (name))
            return h.second;
    return {};
}

// " -12abc" gives -12, and "abc" gives 0.
juce::int64 parseLength (const juce::String& text)
{
    auto p = text.getCharPointer();
    while (*p == ' ' || *p == '\t')
        ++p;

    bool negative = false;
    if (*p == '-' || *p == '+')
        negative = (p.getAndAdvance() == '-');

    // Built without its sign and checked before each multiplication, leaving room for one more
    // digit up to 9, so neither step can overflow.
    juce::int64 value = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
    {
        // A number too large for 64 bits announces nothing sensible; clamp rather than wrap.
        if (value > (std::numeric_limits<juce::int64>::max() - 9) / 10)
            return negative ? std::numeric_limits<juce::int64>::min() : std::numeric_limits<juce::int64>::max();
        value = value * 10 + (*p - '0');
    }
    return negative ? -value : value;
}
} // namespace network
