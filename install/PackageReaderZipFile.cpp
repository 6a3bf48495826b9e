/*
 * Walks a zip package with two readers side by side: juce::ZipFile decompresses the data, while
 * ZipDirectory supplies names, sizes, CRC-32s, flags and mode bits. The constructor compares both
 * listings position by position, because one index then addresses both; the package counts as open
 * only when they agree. next() advances that index, and readData() streams the entry it stands on,
 * through the same checked copy that next() uses to fetch link targets.
 */
#include "install/PackageReader.h"

#include "install/Crc32.h"
#include "install/ZipDirectory.h"

#include <cstring>

// The reader of the Windows build, until libarchive is cross-built for it: the
// framework's zip reader, checked against our own reading of the central directory
// for what the framework does not pass on (CRC-32, sizes, modes, flags).
namespace
{
// A link target is collected in memory, so a larger stored size makes the entry damaged before any
// of it is read; 4095 itself still passes.
constexpr juce::int64 maxLinkTargetBytes = 4095;
} // namespace

struct PackageReader::Impl
{
    // The ZipFile takes ownership of the input source and deletes it.
    explicit Impl (const juce::File& package) : zip (new juce::FileInputSource (package)) {}

    juce::ZipFile zip;
    ZipDirectory directory;
    // Stands before the first entry, so readData() refuses until next() has been called.
    int index = -1;
    bool isOpen = false;

    bool listingAgrees (const juce::File& package)
    {
        if (! directory.read (package) || (int) directory.entries.size() != zip.getNumEntries())
            return false;
        for (int i = 0; i < zip.getNumEntries(); ++i)
        {
            auto* e = zip.getEntry (i);
            const auto& mine = directory.entries[(size_t) i];
            if (e == nullptr || e->filename != mine.name || e->uncompressedSize != mine.uncompressedSize
                || e->isSymbolicLink != mine.isSymbolicLink())
                return false;
        }
        return true;
    }

    // Blocks reach the sink before the CRC-32 can be judged, so what it received counts only once
    // this returns true.
    bool copyData (const std::function<bool (const void*, size_t)>& sink)
    {
        std::unique_ptr<juce::InputStream> in (zip.createStreamForEntry (index));
        if (in == nullptr)
            return false;
        const auto& info = directory.entries[(size_t) index];
        juce::HeapBlock<char> buffer (65536);
        juce::int64 total = 0;
        juce::uint32 crc = 0;
        for (;;)
        {
            auto n = in->read (buffer.get(), 65536);
            // A failed read ends the loop just as the end of the stream does; the comparison after
            // the loop tells a short stream from a complete one.
            if (n <= 0)
                break;
            total += n;
            // Tested before the sink is called, so it never gets more than the stored size: with
            // 100000 bytes stored, blocks of 65536 and 34464 pass, and a further byte is refused.
            if (total > info.uncompressedSize)
                return false;
            crc = crc32Update (crc, buffer.get(), (size_t) n);
            if (! sink (buffer.get(), (size_t) n))
                return false;
        }
        return total == info.uncompressedSize && crc == info.crc;
    }
};

PackageReader::PackageReader (const juce::File& package) : impl (std::make_unique<Impl> (package))
{
    // An archive without entries counts as not opened.
    impl->isOpen = impl->zip.getNumEntries() > 0 && impl->listingAgrees (package);
}

PackageReader::~PackageReader() = default;

bool PackageReader::opened() const
{
    return impl->isOpen;
}

PackageReader::Next PackageReader::next (Entry& entry)
{
    entry = {};
    if (! impl->isOpen)
        return Next::damaged;
    if (++impl->index >= (int) impl->directory.entries.size())
        return Next::end;

    const auto& info = impl->directory.entries[(size_t) impl->index];
    entry.name = info.name;
    entry.encrypted = info.isEncrypted();
    // The mask drops the file type and keeps the permission, set-id and sticky bits: 0100755
    // becomes 0755.
    entry.mode = info.hasPosixMode() ? (info.posixMode() & 07777) : -1;
    // Not null here: listingAgrees() has already found an entry at each index.
    entry.modified = impl->zip.getEntry (impl->index)->fileTime;
    if (info.isSymbolicLink())
    {
        entry.kind = Entry::Kind::link;
        if (info.uncompressedSize > maxLinkTargetBytes)
            return Next::damaged;
        juce::MemoryBlock data;
        // An encrypted link is still reported, but with an empty target, since its data is not
        // read.
        if (! entry.encrypted && ! impl->copyData ([&data] (const void* d, size_t size)
                                                   { data.append (d, size); return true; }))
            return Next::damaged;
        // The string would end at an embedded NUL and show a shorter target than the one stored.
        if (data.getSize() > 0 && std::memchr (data.getData(), 0, data.getSize()) != nullptr)
            return Next::damaged;
        entry.linkTarget = juce::String::fromUTF8 (static_cast<const char*> (data.getData()), (int) data.getSize());
    }
    else
    {
        entry.kind = info.name.endsWithChar ('/') ? Entry::Kind::folder : Entry::Kind::file;
    }
    return Next::entry;
}

bool PackageReader::readData (const std::function<bool (const void* data, size_t size)>& sink)
{
    return impl->isOpen && impl->index >= 0 && impl->copyData (sink);
}
