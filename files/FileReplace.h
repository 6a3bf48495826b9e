#pragma once

#include <juce_core/juce_core.h>

namespace files
{
/** Replaces a file's whole content through a hidden temporary file in the same
    folder, flushed to the disk before it takes the file's place, so readers see
    either the old content or the new, never a part. With `ownerOnly` the
    temporary file is made private before anything is written into it.
    Returns false (leaving the old file as it was) on any failure. */
bool replaceFileContent (const juce::File& target, const void* data, size_t size, bool ownerOnly);

bool replaceFileContent (const juce::File& target, const juce::String& utf8Text, bool ownerOnly);
} // namespace files
