#pragma once

#include <functional>
#include <juce_core/juce_core.h>
#include <memory>
#include <string>

namespace install
{
/** Reads the entries of a zip package one after the other, as its central directory
    lists them. What an entry may be called, where it may go and what it may point to
    is for the caller to judge; this only reads. Any one thread at a time. */
class PackageReader
{
public:
    /** What the central directory says of an entry, beside what the reader makes of it. */
    struct Listed
    {
        /** Where its local header begins in the file. */
        juce::int64 headerOffset = -1;
        int method = -1;
        juce::uint32 crc = 0;
        juce::int64 packedSize = -1, size = -1;
    };

    struct Entry
    {
        enum class Kind
        {
            file,
            folder,
            link
        };

        juce::String name;
        Kind kind = Kind::file;
        /** Permission bits as a POSIX system stored them; -1 when the entry has none. */
        int mode = -1;
        /** Only for links: the stored target, unresolved. */
        juce::String linkTarget;
        /** Flagged as encrypted: such an entry is never read as if it were plain. */
        bool encrypted = false;
        juce::Time modified;
        Listed listed;
    };

    enum class Next
    {
        entry,
        end,
        damaged
    };

    explicit PackageReader (const juce::File& package);
    ~PackageReader();
    PackageReader (const PackageReader&) = delete;
    PackageReader& operator= (const PackageReader&) = delete;

    /** False when the file is not a zip archive that can be read. */
    bool opened() const;

    /** Moves to the next entry; `damaged` when the archive cannot be read past here. */
    Next next (Entry& entry);

    /** Streams the current file's data into `sink` (which returns false to stop). False
        when the data does not match what the archive stored for it: its size, its
        CRC-32, or a compressed stream that does not end where it should. */
    bool readData (const std::function<bool (const void* data, size_t size)>& sink);

    /** A local header's name as the archive stored it: the Unicode path of its extra
        field where that field names the header's very bytes, else the header's name. */
    static std::string storedName (const std::string& name, const std::string& extra);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
} // namespace install
