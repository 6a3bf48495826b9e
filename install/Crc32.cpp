/*
 * Computes the checksum a byte at a time from a 256-entry table, built once on first use.
 */
#include "install/Crc32.h"

#include <array>

namespace
{
std::array<juce::uint32, 256> makeTable() noexcept
{
    std::array<juce::uint32, 256> table {};
    for (juce::uint32 i = 0; i < 256; ++i)
    {
        auto c = i;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1) != 0 ? 0xedb88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}
} // namespace

juce::uint32 crc32Update (juce::uint32 crc, const void* data, size_t size) noexcept
{
    static const auto table = makeTable();
    auto* bytes = static_cast<const juce::uint8*> (data);
    // A start value of 0 becomes 0xffffffff here. For a later piece this undoes the inversion made
    // on return.
    crc = ~crc;
    for (size_t i = 0; i < size; ++i)
        crc = table[(crc ^ bytes[i]) & 0xff] ^ (crc >> 8);
    return ~crc;
}
