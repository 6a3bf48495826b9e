#include "install/PackageReader.h"

#include "platform/ThreadLocale.h"

#include <archive.h>
#include <archive_entry.h>

namespace
{
constexpr size_t readBlockBytes = 65536;

juce::uint64 littleEndian (const juce::uint8* p, int bytes) noexcept
{
    juce::uint64 value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = (value << 8) | p[i];
    return value;
}

/** How many entries the archive's end record says its central directory lists (the
    64-bit record's count where there is one); -1 when there is no end record. The
    reader skips a directory record whose data another record already names, so the
    count is compared with what it gave. */
juce::int64 listedEntryCount (const juce::File& package)
{
    juce::FileInputStream in (package);
    if (! in.openedOk() || in.getTotalLength() < 22)
        return -1;
    const auto length = in.getTotalLength();
    const auto start = juce::jmax ((juce::int64) 0, length - 22 - 65535);
    juce::MemoryBlock tail;
    in.setPosition (start);
    if (in.readIntoMemoryBlock (tail, (ssize_t) (length - start)) != (size_t) (length - start))
        return -1;

    const auto* t = static_cast<const juce::uint8*> (tail.getData());
    for (auto i = (juce::int64) tail.getSize() - 22; i >= 0; --i)
    {
        if (littleEndian (t + i, 4) != 0x06054b50)
            continue;
        auto count = (juce::int64) littleEndian (t + i + 10, 2);
        // A 64-bit end record, found through its locator just before the end record.
        if (i >= 20 && littleEndian (t + i - 20, 4) == 0x07064b50)
        {
            const auto at = (juce::int64) littleEndian (t + i - 20 + 8, 8);
            juce::uint8 record[56] = {};
            if (at < 0 || ! in.setPosition (at) || in.read (record, 56) != 56 || littleEndian (record, 4) != 0x06064b50)
                return -1;
            count = (juce::int64) littleEndian (record + 32, 8);
        }
        return count;
    }
    return -1;
}
} // namespace

struct PackageReader::Impl
{
    archive* reader = archive_read_new();
    archive_entry* current = nullptr;
    bool isOpen = false;
    juce::int64 listed = -1, given = 0;

    ~Impl() { archive_read_free (reader); }
};

PackageReader::PackageReader (const juce::File& package) : impl (std::make_unique<Impl>())
{
    const platform::ScopedUtf8ThreadLocale utf8;
    impl->listed = listedEntryCount (package);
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
    if (name == nullptr)
        return Next::damaged;
    entry.name = juce::String (name);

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
