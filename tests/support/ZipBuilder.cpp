/*
 * Writes ZIP archives byte by byte, so that a test can also make ones whose headers contradict
 * their data. Calls that add entries can be chained, and build writes the entries in the order
 * they were added. For each entry the local header and data go to one stream and the matching
 * directory record to a second, which is appended after the last entry and followed by the end
 * record.
 */
#include "support/ZipBuilder.h"

#include <zlib.h>

namespace testsupport
{
ZipBuilder& ZipBuilder::file (const juce::String& name, const juce::String& content, int permissions)
{
    Entry e;
    e.name = name;
    e.data.append (content.toRawUTF8(), content.getNumBytesAsUTF8());
    // The octal 0100000 is the POSIX type of a regular file; permissions 0644 give 0100644.
    e.posixMode = 0100000 | permissions;
    return add (std::move (e));
}

ZipBuilder& ZipBuilder::folder (const juce::String& name, int permissions)
{
    Entry e;
    // A trailing slash is what marks a folder in a ZIP, so one is added when the name lacks it.
    e.name = name.endsWithChar ('/') ? name : name + "/";
    e.posixMode = 040000 | permissions;
    return add (std::move (e));
}

ZipBuilder& ZipBuilder::link (const juce::String& name, const juce::String& target)
{
    Entry e;
    e.name = name;
    // A symbolic link is stored as an entry whose content is the target path; the type bits in the
    // mode make it a link.
    e.data.append (target.toRawUTF8(), target.getNumBytesAsUTF8());
    e.posixMode = 0120777;
    return add (std::move (e));
}

ZipBuilder& ZipBuilder::add (Entry entry)
{
    entries.push_back (std::move (entry));
    return *this;
}

juce::MemoryBlock ZipBuilder::build() const
{
    juce::MemoryOutputStream out, directory;

    for (auto& e : entries)
    {
        // (The framework's MemoryBlock copies even empty blocks with memcpy, which
        // the undefined-behaviour sanitizer rejects; empty entries skip it.)
        juce::MemoryBlock stored;
        if (e.deflate && ! e.data.isEmpty())
        {
            juce::MemoryOutputStream compressed (stored, false);
            // ZIP wants raw deflate data without the zlib header. Both streams must end with this
            // scope, which flushes them, before the size of `stored` is read.
            juce::GZIPCompressorOutputStream z (compressed, 9, juce::GZIPCompressorOutputStream::windowBitsRaw);
            z.write (e.data.getData(), e.data.getSize());
        }
        else if (! e.data.isEmpty())
        {
            stored = e.data;
        }

        // The checksum covers the unpacked data, whatever the method. For an empty entry it is 0.
        auto crc = (juce::uint32) crc32 (0, static_cast<const Bytef*> (e.data.getData()), (uInt) e.data.getSize());
        // Flipping a single bit guarantees a value that differs from the true one.
        if (e.corruptCrc)
            crc ^= 0x00010000u;
        // Only the unpacked size can be misdeclared; the packed size written is the real one.
        auto size = (juce::uint32) (e.declaredSize >= 0 ? e.declaredSize : (juce::int64) e.data.getSize());
        auto method = (short) (e.methodNumber >= 0 ? e.methodNumber : (e.deflate ? 8 : 0));
        // Taken before the local header is written, because the directory record must point at
        // that header's first byte.
        auto offset = (juce::uint32) out.getPosition();
        auto nameLength = (short) e.name.getNumBytesAsUTF8();
        // Bit 0 only claims encryption, the data stays as it is; bit 3 announces sizes after the
        // data. With both set the flags are 0x0809.
        const int flags = 0x0800 | (e.encryptedFlag ? 1 : 0) | (e.sizeAfterData ? 8 : 0); // UTF-8 names

        juce::MemoryOutputStream wide;
        if (e.zip64)
        {
            // The ZIP64 extra field: id 1, then 16 bytes holding the unpacked size before the
            // packed one, the reverse of the header's order.
            wide.writeShort (1);
            wide.writeShort (16);
            wide.writeInt64 ((juce::int64) size);
            wide.writeInt64 ((juce::int64) stored.getSize());
        }
        auto writeCommon = [&] (juce::OutputStream& s, bool local)
        {
            s.writeShort ((short) (e.zip64 ? 45 : 20)); // version needed
            s.writeShort ((short) flags);
            s.writeShort (method);
            s.writeShort (0);    // time
            s.writeShort (0x21); // date: 1980-01-01
            // Only the local header leaves the checksum and sizes at zero; the directory record
            // carries them in either case.
            const bool later = local && e.sizeAfterData;
            s.writeInt (later ? 0 : (int) crc);
            const auto packed = later ? 0 : (int) stored.getSize(), unpacked = later ? 0 : (int) size;
            // All bits set sends the reader to the ZIP64 extra field for the size.
            s.writeInt (e.zip64 ? -1 : packed);
            s.writeInt (e.zip64 ? -1 : unpacked);
            s.writeShort (nameLength);
            s.writeShort ((short) wide.getDataSize()); // extra
        };

        out.writeInt (0x04034b50);
        writeCommon (out, true);
        out.write (e.name.toRawUTF8(), (size_t) nameLength);
        out << wide.getMemoryBlock();
        out.write (stored.getData(), stored.getSize());
        if (e.sizeAfterData)
        {
            out.writeInt (0x08074b50);
            out.writeInt ((int) crc);
            // The sizes in this trailing record are 8 bytes wide for a ZIP64 entry and 4
            // otherwise.
            if (e.zip64)
            {
                out.writeInt64 ((juce::int64) stored.getSize());
                out.writeInt64 ((juce::int64) size);
            }
            else
            {
                out.writeInt ((int) stored.getSize());
                out.writeInt ((int) size);
            }
        }

        directory.writeInt (0x02014b50);
        // The high byte 3 stands for Unix and tells readers that the external attributes hold a
        // POSIX mode.
        directory.writeShort ((short) (e.posixMode != 0 ? (3 << 8) | 30 : 20)); // made by POSIX or MS-DOS
        writeCommon (directory, false);
        directory.writeShort (0); // comment
        directory.writeShort (0); // disk
        directory.writeShort (0); // internal attributes
        // The mode sits in the upper 16 bits: 0100644 is 0x81A4 and becomes 0x81A40000.
        directory.writeInt ((int) ((juce::uint32) e.posixMode << 16));
        directory.writeInt ((int) offset);
        directory.write (e.name.toRawUTF8(), (size_t) nameLength);
        directory << wide.getMemoryBlock();
    }

    auto directoryOffset = (juce::uint32) out.getPosition();
    out << directory.getMemoryBlock();
    out.writeInt (0x06054b50);
    out.writeShort (0);
    out.writeShort (0);
    // The count appears twice, for this disk and for the whole archive, which are the same here.
    out.writeShort ((short) entries.size());
    out.writeShort ((short) entries.size());
    out.writeInt ((int) directory.getDataSize());
    out.writeInt ((int) directoryOffset);
    out.writeShort (0);
    if (prefix.isEmpty())
        return out.getMemoryBlock();
    // The prefix goes in front once the offsets are fixed, so they count from the end of the
    // prefix.
    juce::MemoryBlock whole (prefix);
    whole.append (out.getData(), out.getDataSize());
    return whole;
}

juce::File ZipBuilder::writeTo (const juce::File& file) const
{
    file.getParentDirectory().createDirectory();
    auto data = build();
    file.replaceWithData (data.getData(), data.getSize());
    return file;
}
} // namespace testsupport
