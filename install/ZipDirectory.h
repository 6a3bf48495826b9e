#pragma once

#include <juce_core/juce_core.h>
#include <vector>

/** The central directory of a zip archive as it is stored, with what the framework's
    zip reader does not pass on: each entry's CRC-32, its sizes and the system that
    made it (which says whether the attributes hold POSIX permission bits). */
struct ZipDirectory
{
    struct Entry
    {
        juce::String name;
        juce::uint32 crc = 0;
        juce::int64 compressedSize = 0;
        juce::int64 uncompressedSize = 0;
        int flags = 0;
        int madeBySystem = 0;
        juce::uint32 externalAttributes = 0;

        /** True when the entry was made on a POSIX system and carries permission bits. */
        bool hasPosixMode() const noexcept;
        /** The stored POSIX mode (file type and permission bits). */
        int posixMode() const noexcept;
        bool isSymbolicLink() const noexcept;
        /** Flagged as encrypted (traditional or strong encryption). */
        bool isEncrypted() const noexcept;
    };

    /** Reads the central directory; false when the file is not a readable zip archive. */
    bool read (const juce::File& archive);

    std::vector<Entry> entries;
};
