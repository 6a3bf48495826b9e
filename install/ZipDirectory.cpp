/*
 * Parses the central directory of a zip archive into a list of entries. read() scans backwards for
 * the end record, takes the entry count and the directory's offset from it, loads the bytes
 * between that offset and the end record, and walks the variable-length headers in stored order.
 * Local headers and file data are not looked at. The Entry methods interpret the raw attributes
 * and flags that read() has stored.
 */
#include "install/ZipDirectory.h"

namespace
{
constexpr juce::uint32 endOfDirectorySignature = 0x06054b50;
constexpr juce::uint32 directoryEntrySignature = 0x02014b50;
constexpr int unixSystem = 3;

// Zip fields are little-endian and may be unaligned, so they are put together byte by byte: 50 4b
// 05 06 gives 0x06054b50.
juce::uint32 le32 (const juce::uint8* p) noexcept
{
    return (juce::uint32) p[0] | ((juce::uint32) p[1] << 8) | ((juce::uint32) p[2] << 16) | ((juce::uint32) p[3] << 24);
}

int le16 (const juce::uint8* p) noexcept
{
    return (int) p[0] | ((int) p[1] << 8);
}
} // namespace

bool ZipDirectory::Entry::hasPosixMode() const noexcept
{
    // An upper half of zero is taken as no mode stored, even when the system is right.
    return madeBySystem == unixSystem && (externalAttributes >> 16) != 0;
}

int ZipDirectory::Entry::posixMode() const noexcept
{
    return (int) (externalAttributes >> 16);
}

// Does not ask which system made the entry, unlike hasPosixMode(). A link with mode 0120777 has
// 0xa1ff in the upper half, so its top four bits are 0xa.
bool ZipDirectory::Entry::isSymbolicLink() const noexcept
{
    // The framework's own test: the POSIX file type in the top four bits.
    return ((externalAttributes >> 28) & 0xf) == 0xa;
}

bool ZipDirectory::Entry::isEncrypted() const noexcept
{
    // Either bit is enough: bit 0 (0x01) or bit 6 (0x40).
    return (flags & 0x41) != 0;
}

// After a false return `entries` may still hold the headers parsed before the failure, so use them
// only after true.
bool ZipDirectory::read (const juce::File& archive)
{
    entries.clear();

    juce::FileInputStream in (archive);
    if (! in.openedOk())
        return false;

    const auto length = in.getTotalLength();
    if (length < 22)
        return false;

    // The end record sits in the last 22 bytes plus at most a 65535-byte comment.
    const auto tailStart = juce::jmax ((juce::int64) 0, length - 22 - 65535);
    juce::MemoryBlock tail;
    in.setPosition (tailStart);
    if (in.readIntoMemoryBlock (tail, (ssize_t) (length - tailStart)) != (size_t) (length - tailStart))
        return false;

    auto* t = static_cast<const juce::uint8*> (tail.getData());
    juce::int64 end = -1;
    // The tail holds at least 22 bytes, and starting 22 before its end keeps the whole fixed part
    // of a matching record inside it.
    for (auto i = (juce::int64) tail.getSize() - 22; i >= 0; --i)
        if (le32 (t + i) == endOfDirectorySignature)
        {
            end = i;
            break;
        }
    if (end < 0)
        return false;

    const auto count = le16 (t + end + 10);
    auto offset = (juce::int64) le32 (t + end + 16);
    const auto directoryEnd = tailStart + end;
    // An offset past the end record would make the length to read negative.
    if (offset < 0 || offset > directoryEnd)
        return false;

    juce::MemoryBlock directory;
    auto readDirectory = [&] (juce::int64 from)
    {
        // readIntoMemoryBlock() appends, so a second attempt must start from an empty block.
        directory.reset();
        in.setPosition (from);
        return in.readIntoMemoryBlock (directory, (ssize_t) (directoryEnd - from)) == (size_t) (directoryEnd - from);
    };
    if (! readDirectory (offset))
        return false;

    // Some writers store the offset just past the first header's signature; the
    // framework accepts that, and so must we, or the two would disagree.
    if (count > 0 && (directory.getSize() < 4 || le32 (static_cast<const juce::uint8*> (directory.getData())) != directoryEntrySignature)
        && offset >= 4)
    {
        // With the first header at 1000 and a stored offset of 1004, this reads again from 1000.
        // The loop below checks the signature once more, so a wrong guess is refused.
        if (! readDirectory (offset - 4))
            return false;
    }

    auto* d = static_cast<const juce::uint8*> (directory.getData());
    const auto size = directory.getSize();
    size_t pos = 0;
    for (int i = 0; i < count; ++i)
    {
        if (pos + 46 > size || le32 (d + pos) != directoryEntrySignature)
            return false;
        const auto* h = d + pos;
        const auto nameLength = (size_t) le16 (h + 28);
        // The name lies right behind the 46 fixed bytes and must be inside the block before it is
        // read.
        if (pos + 46 + nameLength > size)
            return false;

        Entry e;
        e.madeBySystem = h[5];
        e.flags = le16 (h + 8);
        e.crc = le32 (h + 16);
        e.compressedSize = (juce::int64) le32 (h + 20);
        e.uncompressedSize = (juce::int64) le32 (h + 24);
        e.externalAttributes = le32 (h + 38);
        e.name = juce::String::fromUTF8 (reinterpret_cast<const char*> (h + 46), (int) nameLength);
        entries.push_back (e);

        // Skips the extra field and the comment too: a 10-byte name with 24 extra bytes and no
        // comment advances by 80. The bounds test of the next round catches a skip past the end.
        pos += 46 + nameLength + (size_t) le16 (h + 30) + (size_t) le16 (h + 32);
    }
    return true;
}
