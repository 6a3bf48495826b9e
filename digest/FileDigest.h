#pragma once

#include <juce_core/juce_core.h>

namespace digest
{
/** SHA-256 of a file read back from the disk, as 64 lower-case hexadecimal digits;
    empty when the file cannot be read. The framework's own digest is more than
    twenty times slower than libcrypto on large packages. */
juce::String sha256OfFile (const juce::File& file);
} // namespace digest
