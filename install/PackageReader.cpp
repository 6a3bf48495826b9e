#include "install/PackageReader.h"

#include "install/LittleEndian.h"

#include "platform/ThreadLocale.h"

#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <string>
#include <vector>

namespace install
{
namespace
{
constexpr size_t readBlockBytes = 65536;

/** What the archive's own records say, read apart from the reader: how many entries
    its central directory lists and, in the order of their data in the file (the
    order the reader gives them in), each entry's name as its bytes were stored. The
    reader converts names to one Unicode normal form, which turns two files into one
    and changes a name's bytes; the stored bytes are taken instead. */
struct Directory
{
    /** -1 when there is no end record. */
    juce::int64 listed = -1;
    std::vector<std::string> storedNames;
    /** What each listed entry's record says, in the same order. */
    std::vector<PackageReader::Listed> records;
};

juce::uint32 crc32Of (const std::string& bytes)
{
    juce::uint32 crc = 0xffffffff;
    for (auto c : bytes)
    {
        crc ^= (juce::uint8) c;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

/** A local header's name: the Unicode path of its extra field where that field names
    the very bytes of the header's name by their CRC-32 (the rule of the tool that
    writes it), else the header's name. */
std::string storedNameOf (const std::string& name, const std::string& extra)
{
    for (size_t i = 0; i + 4 <= extra.size();)
    {
        const auto* field = reinterpret_cast<const juce::uint8*> (extra.data() + i);
        const auto id = littleEndian (field, 2);
        const auto size = (size_t) littleEndian (field + 2, 2);
        if (i + 4 + size > extra.size())
            break;
        if (id == 0x7075 && size > 5 && field[4] == 1 && littleEndian (field + 5, 4) == crc32Of (name))
            return std::string (extra.data() + i + 9, size - 5);
        i += 4 + size;
    }
    return name;
}

/** The name of the local header at `at`; empty when there is no local header there. */
std::string storedNameAt (juce::FileInputStream& in, juce::int64 at)
{
    juce::uint8 header[30] = {};
    if (at < 0 || ! in.setPosition (at) || in.read (header, 30) != 30 || littleEndian (header, 4) != 0x04034b50)
        return {};
    const auto nameLength = (size_t) littleEndian (header + 26, 2), extraLength = (size_t) littleEndian (header + 28, 2);
    std::string name (nameLength, '\0'), extra (extraLength, '\0');
    if ((size_t) in.read (name.data(), (int) nameLength) != nameLength || (size_t) in.read (extra.data(), (int) extraLength) != extraLength)
        return {};
    return storedNameOf (name, extra);
}

Directory readDirectory (const juce::File& package)
{
    Directory directory;
    juce::FileInputStream in (package);
    if (! in.openedOk() || in.getTotalLength() < 22)
        return directory;
    const auto length = in.getTotalLength();
    const auto start = juce::jmax ((juce::int64) 0, length - 22 - 65535);
    juce::MemoryBlock tail;
    in.setPosition (start);
    if (in.readIntoMemoryBlock (tail, (ssize_t) (length - start)) != (size_t) (length - start))
        return directory;

    const auto* t = static_cast<const juce::uint8*> (tail.getData());
    for (auto i = (juce::int64) tail.getSize() - 22; i >= 0; --i)
    {
        if (littleEndian (t + i, 4) != 0x06054b50)
            continue;
        auto count = (juce::int64) littleEndian (t + i + 10, 2);
        auto size = (juce::int64) littleEndian (t + i + 12, 4), offset = (juce::int64) littleEndian (t + i + 16, 4);
        // Data put before the archive (a self-extracting stub) moves every offset by as
        // much: the records say where they begin as if it were not there.
        auto recordAt = start + i;
        // A 64-bit end record, found through its locator just before the end record.
        if (i >= 20 && littleEndian (t + i - 20, 4) == 0x07064b50)
        {
            const auto at = (juce::int64) littleEndian (t + i - 20 + 8, 8);
            juce::uint8 record[56] = {};
            if (at < 0 || ! in.setPosition (at) || in.read (record, 56) != 56 || littleEndian (record, 4) != 0x06064b50)
                return directory;
            count = (juce::int64) littleEndian (record + 32, 8);
            size = (juce::int64) littleEndian (record + 40, 8);
            offset = (juce::int64) littleEndian (record + 48, 8);
            recordAt = at;
        }
        directory.listed = count;

        const auto shift = recordAt - (offset + size);
        juce::MemoryBlock records;
        if (shift < 0 || size < 0 || size > length || ! in.setPosition (offset + shift)
            || in.readIntoMemoryBlock (records, (ssize_t) size) != (size_t) size)
            return directory;

        // Local header offset, then the record's position in the directory, for the
        // order the reader keeps: by where the data lies, the first of two records
        // that name the same data.
        std::vector<std::pair<juce::int64, juce::int64>> offsets;
        std::vector<PackageReader::Listed> listedRecords;
        const auto* r = static_cast<const juce::uint8*> (records.getData());
        for (juce::int64 at = 0; at + 46 <= size && littleEndian (r + at, 4) == 0x02014b50;)
        {
            const auto nameLength = (juce::int64) littleEndian (r + at + 28, 2);
            const auto extraLength = (juce::int64) littleEndian (r + at + 30, 2);
            const auto commentLength = (juce::int64) littleEndian (r + at + 32, 2);
            if (at + 46 + nameLength + extraLength > size)
                break;
            PackageReader::Listed listed;
            listed.method = (int) littleEndian (r + at + 10, 2);
            listed.crc = (juce::uint32) littleEndian (r + at + 16, 4);
            listed.packedSize = (juce::int64) littleEndian (r + at + 20, 4);
            listed.size = (juce::int64) littleEndian (r + at + 24, 4);
            auto localAt = (juce::int64) littleEndian (r + at + 42, 4);
            if (localAt == 0xffffffff || listed.size == 0xffffffff || listed.packedSize == 0xffffffff)
            {
                // The 64-bit field holds, in order, only the values the record left at their maximum.
                const auto* extra = r + at + 46 + nameLength;
                for (juce::int64 e = 0; e + 4 <= extraLength;)
                {
                    const auto id = littleEndian (extra + e, 2);
                    const auto fieldSize = (juce::int64) littleEndian (extra + e + 2, 2);
                    if (id == 0x0001)
                    {
                        juce::int64 next = 0;
                        auto take = [&] (juce::int64& value)
                        {
                            if (value != 0xffffffff || next + 8 > fieldSize || e + 4 + fieldSize > extraLength)
                                return;
                            value = (juce::int64) littleEndian (extra + e + 4 + next, 8);
                            next += 8;
                        };
                        take (listed.size);
                        take (listed.packedSize);
                        take (localAt);
                        break;
                    }
                    e += 4 + fieldSize;
                }
            }
            listed.headerOffset = localAt;
            offsets.emplace_back (localAt, (juce::int64) offsets.size());
            listedRecords.push_back (listed);
            at += 46 + nameLength + extraLength + commentLength;
        }
        std::sort (offsets.begin(), offsets.end());
        for (size_t k = 0; k < offsets.size(); ++k)
            if (k == 0 || offsets[k].first != offsets[k - 1].first)
            {
                directory.storedNames.push_back (storedNameAt (in, offsets[k].first + shift));
                auto listed = listedRecords[(size_t) offsets[k].second];
                listed.headerOffset += shift;
                directory.records.push_back (listed);
            }
        return directory;
    }
    return directory;
}

/** The reader's name and the stored one are the same entry's: the same bytes, or the
    same parts where the reader's part is plain ASCII (which no normal form changes). */
bool sameEntry (const std::string& stored, const juce::String& converted)
{
    if (converted == juce::String::fromUTF8 (stored.data(), (int) stored.size()))
        return true;
    juce::StringArray a, b;
    a.addTokens (juce::String::fromUTF8 (stored.data(), (int) stored.size()), "/", "");
    b.addTokens (converted, "/", "");
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i)
        if (b[i].containsOnly (" !\"#$%&'()*+,-.0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~")
            && a[i] != b[i])
            return false;
    return true;
}
} // namespace

struct PackageReader::Impl
{
    archive* reader = archive_read_new();
    archive_entry* current = nullptr;
    bool isOpen = false;
    juce::int64 listed = -1, given = 0;
    std::vector<std::string> storedNames;
    std::vector<Listed> records;

    ~Impl() { archive_read_free (reader); }
};

std::string PackageReader::storedName (const std::string& name, const std::string& extra)
{
    return storedNameOf (name, extra);
}

PackageReader::PackageReader (const juce::File& package) : impl (std::make_unique<Impl>())
{
    const platform::ScopedUtf8ThreadLocale utf8;
    auto directory = readDirectory (package);
    impl->listed = directory.listed;
    impl->storedNames = std::move (directory.storedNames);
    impl->records = std::move (directory.records);
    auto* a = impl->reader;
    // The seekable reader goes by the central directory, as every unpacking tool does:
    // it knows 64-bit sizes and entries whose sizes follow their data, and it never
    // takes an entry that only a local header claims.
    if (a == nullptr || archive_read_support_format_zip_seekable (a) != ARCHIVE_OK)
        return;
    // Names are taken as UTF-8, whatever the archive's flags say; the caller checks them.
    archive_read_set_format_option (a, "zip", "hdrcharset", "UTF-8");
    // The wide forms of the path and the names, because on Windows the narrow ones are
    // in the system's code page, which cannot hold every name a package or a folder has.
    impl->isOpen = impl->listed >= 0
                   && archive_read_open_filename_w (a, package.getFullPathName().toWideCharPointer(), readBlockBytes) == ARCHIVE_OK;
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

    const platform::ScopedUtf8ThreadLocale utf8;
    auto rc = archive_read_next_header (impl->reader, &impl->current);
    if (rc == ARCHIVE_EOF)
        return impl->given == impl->listed ? Next::end : Next::damaged;
    if (rc != ARCHIVE_OK)
        return Next::damaged;
    ++impl->given;

    auto* e = impl->current;
    const wchar_t* name = archive_entry_pathname_w (e);
    const auto index = (size_t) (impl->given - 1);
    if (name == nullptr || index >= impl->storedNames.size() || ! sameEntry (impl->storedNames[index], juce::String (name)))
        return Next::damaged;
    const auto& stored = impl->storedNames[index];
    entry.name = juce::String::fromUTF8 (stored.data(), (int) stored.size());
    entry.listed = impl->records[index];

    switch (archive_entry_filetype (e))
    {
        case AE_IFDIR:
            entry.kind = Entry::Kind::folder;
            break;
        case AE_IFLNK:
        {
            entry.kind = Entry::Kind::link;
            const wchar_t* target = archive_entry_symlink_w (e);
            entry.linkTarget = target != nullptr ? juce::String (target) : juce::String();
            break;
        }
        case AE_IFREG:
        case 0:
            entry.kind = entry.name.endsWithChar ('/') ? Entry::Kind::folder : Entry::Kind::file;
            break;
        default:
            // Devices, FIFOs and sockets have no place in a bundle.
            return Next::damaged;
    }

    entry.mode = (int) (archive_entry_perm (e) & 07777);
    entry.encrypted = archive_entry_is_encrypted (e) != 0;
    if (archive_entry_mtime_is_set (e))
        entry.modified = juce::Time ((juce::int64) archive_entry_mtime (e) * 1000);
    return Next::entry;
}

bool PackageReader::readData (const std::function<bool (const void* data, size_t size)>& sink)
{
    if (impl->current == nullptr)
        return false;

    const platform::ScopedUtf8ThreadLocale utf8;
    const bool sizeKnown = archive_entry_size_is_set (impl->current) != 0;
    const auto size = (juce::int64) archive_entry_size (impl->current);
    juce::HeapBlock<char> block (readBlockBytes);
    juce::int64 total = 0;
    for (;;)
    {
        // A negative result is any fault the reader found, a wrong CRC-32 among them.
        auto n = archive_read_data (impl->reader, block.get(), readBlockBytes);
        if (n < 0)
            return false;
        if (n == 0)
            break;
        total += (juce::int64) n;
        if (sizeKnown && total > size)
            return false;
        if (! sink (block.get(), (size_t) n))
            return false;
    }
    return ! sizeKnown || total == size;
}
} // namespace install
