#pragma once

#include <juce_core/juce_core.h>

namespace install
{
/** A zip's numbers are little-endian whatever the machine; both zip readers take them so. */
inline juce::uint64 littleEndian (const juce::uint8* p, int bytes) noexcept
{
    juce::uint64 value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = (value << 8) | p[i];
    return value;
}
} // namespace install
