/*
 * Checks in one pass that a string's bytes are well-formed UTF-8: each lead byte sets how many
 * continuation bytes must follow, and the assembled value must then be in range.
 */
#include "text/Utf8.h"

#include <cstring>

namespace utf8
{
bool isStrict (const juce::String& text)
{
    // The raw bytes, counted as bytes: the framework's own count decodes.
    auto* p = reinterpret_cast<const unsigned char*> (text.toRawUTF8());
    const auto* end = p + std::strlen (text.toRawUTF8());
    while (p < end)
    {
        const auto lead = *p++;
        if (lead < 0x80)
            continue;
        int extra;
        juce::uint32 value;
        // 0xc0 and 0xc1 are refused as they could only start overlong forms of ASCII.
        if (lead >= 0xc2 && lead <= 0xdf)
        {
            extra = 1;
            value = lead & 0x1fu;
        }
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            extra = 2;
            value = lead & 0x0fu;
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            extra = 3;
            value = lead & 0x07u;
        }
        else
            return false;
        // Comes before p[i] is read, so a sequence cut short never reads past the end.
        if (end - p < extra)
            return false;
        for (int i = 0; i < extra; ++i)
        {
            if ((p[i] & 0xc0) != 0x80)
                return false;
            value = (value << 6) | (p[i] & 0x3fu);
        }
        p += extra;
        // Indexed by extra: 0xe0 0x80 0x80 assembles to 0, below 0x800, and is refused as
        // overlong.
        const juce::uint32 smallest[] = { 0, 0x80, 0x800, 0x10000 };
        if (value < smallest[extra] || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
            return false;
    }
    return true;
}
} // namespace utf8
