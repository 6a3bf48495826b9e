#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <juce_core/juce_core.h>

namespace fuzzinput
{
/** The bytes as the program turns a reply body or a file into text: through
    `InputStream::readEntireStreamAsString`, whose buffer always ends in a zero byte
    (the framework's decoder reads one character past the end it is given). */
inline juce::String textFromBytes (const uint8_t* data, size_t size)
{
    juce::MemoryInputStream in (data, size, false);
    return in.readEntireStreamAsString();
}

/** True when the framework measures the text as it holds it. Text that is not valid
    UTF-8 (an overlong zero, say) is measured short, and copying a part of it then
    writes past the copy's end: such text only reaches the program where no JSON
    parser has read it first. */
inline bool measuresAsHeld (const juce::String& text)
{
    return std::strlen (text.toRawUTF8()) == text.getNumBytesAsUTF8();
}

/** Stops the run with a message, so libFuzzer keeps the input as a crash. */
[[noreturn]] inline void fail (const char* what, const juce::String& detail = {})
{
    std::fprintf (stderr, "FUZZ PROPERTY BROKEN: %s %s\n", what, detail.toRawUTF8());
    std::abort();
}

inline void check (bool condition, const char* what, const juce::String& detail = {})
{
    if (! condition)
        fail (what, detail);
}

/** Hands out a fuzzer input piece by piece: small numbers first, the rest as bytes. */
class Splitter
{
public:
    Splitter (const uint8_t* d, size_t s) : data (d), size (s) {}

    uint8_t byte() { return size > 0 ? (--size, *data++) : 0; }

    /** A text up to the next 0 byte (or the end). */
    juce::String text()
    {
        size_t n = 0;
        while (n < size && data[n] != 0)
            ++n;
        auto result = textFromBytes (data, n);
        const auto used = n < size ? n + 1 : n;
        data += used;
        size -= used;
        return result;
    }

    juce::String rest()
    {
        auto result = textFromBytes (data, size);
        data += size;
        size = 0;
        return result;
    }

    const uint8_t* remainingData() const { return data; }
    size_t remainingSize() const { return size; }

private:
    const uint8_t* data;
    size_t size;
};
} // namespace fuzzinput
