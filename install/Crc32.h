#pragma once

#include <juce_core/juce_core.h>

/** The CRC-32 of zip archives (reflected polynomial 0xEDB88320). Start with 0 and feed
    the data in any number of pieces: crc = crc32Update (crc, piece, size). */
juce::uint32 crc32Update (juce::uint32 crc, const void* data, size_t size) noexcept;
