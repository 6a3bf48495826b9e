#pragma once

#include <juce_core/juce_core.h>
#include <vector>

namespace testsupport
{
/** Writes zip archives byte by byte, so tests can make any package a real tool would
    refuse to make: entries escaping their folder, links with any target, wrong
    CRC-32 or size fields, set-uid modes. */
struct ZipBuilder
{
    struct Entry
    {
        juce::String name;
        juce::MemoryBlock data;
        int posixMode = 0; // file type and permission bits; 0: made on a system without them
        bool deflate = false;
        juce::int64 declaredSize = -1; // -1: the real size
        bool corruptCrc = false;
        bool encryptedFlag = false; // flagged as encrypted, data left plain
        bool sizeAfterData = false; // CRC-32 and sizes in a data descriptor after the data, zeros before it
        bool zip64 = false;         // sizes in the 64-bit extra field of both headers
        int methodNumber = -1;      // -1: stored or deflated as chosen; else written as this number, data as stored
    };

    /** A regular file (mode 0644 unless given). */
    ZipBuilder& file (const juce::String& name, const juce::String& content, int permissions = 0644);
    /** A folder entry; the name gets its trailing slash here. */
    ZipBuilder& folder (const juce::String& name, int permissions = 0755);
    /** A symbolic link holding `target`. */
    ZipBuilder& link (const juce::String& name, const juce::String& target);
    ZipBuilder& add (Entry entry);

    juce::MemoryBlock build() const;
    /** Writes the archive; returns the file for convenience. */
    juce::File writeTo (const juce::File& file) const;

    std::vector<Entry> entries;
    /** Bytes before the first entry (a self-extracting stub), the records' offsets not moved. */
    juce::MemoryBlock prefix;
};
} // namespace testsupport
