/*
 * Collects entries in memory and serialises them as a zip archive: local headers with their data
 * first, then the central directory, then the end record. The adding methods differ in the name,
 * data and mode they prepare, and all end in add(), which returns the builder for chaining. Names
 * are not checked and order is kept, so duplicates and odd paths reach the archive as given.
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
    // The octal 0100000 marks a regular file; with 0644 the mode becomes 0100644.
    e.posixMode = 0100000 | permissions;
    return add (std::move (e));
}

ZipBuilder& ZipBuilder::folder (const juce::String& name, int permissions)
{
    Entry e;
    e.name = name.endsWithChar ('/') ? name : name + "/";
    e.posixMode = 040000 | permissions;
    return add (std::move (e));
}

ZipBuilder& ZipBuilder::link (const juce::String& name, const juce::String& target)
{
    Entry e;
    e.name = name;
    e.data.append (target.toRawUTF8(), target.getNumBytesAsUTF8());
    // 0120000 marks a symbolic link, whose target path is stored as the entry's data.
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
    // The directory grows beside the entries because it must follow all of them and needs each
    // one's offset.
    juce::MemoryOutputStream out, directory;

    for (auto& e : entries)
    {
        // (The framework's MemoryBlock copies even empty blocks with memcpy, which
        // the undefined-behaviour sanitizer rejects; empty entries skip it.)
        juce::MemoryBlock stored;
        if (e.deflate && ! e.data.isEmpty())
        {
            // The compressor is destroyed before the stream it writes to, and both at the end of
            // this block, so `stored` is flushed and complete before its size is read. Zip wants
            // raw deflate data, without the zlib header.
            juce::MemoryOutputStream compressed (stored, false);
            juce::GZIPCompressorOutputStream z (compressed, 9, juce::GZIPCompressorOutputStream::windowBitsRaw);
            z.write (e.data.getData(), e.data.getSize());
        }
        else if (! e.data.isEmpty())
        {
            stored = e.data;
        }

        // The checksum covers the uncompressed bytes, whichever method is used.
        auto crc = (juce::uint32) crc32 (0, static_cast<const Bytef*> (e.data.getData()), (uInt) e.data.getSize());
        // Flipping a single bit guarantees a value that differs from the right one.
        if (e.corruptCrc)
            crc ^= 0x00010000u;
        // A declared size replaces only the uncompressed size field; the compressed size stays
        // true, so a reader can still find the next entry.
        auto size = (juce::uint32) (e.declaredSize >= 0 ? e.declaredSize : (juce::int64) e.data.getSize());
        auto method = (short) (e.deflate ? 8 : 0);
        // Taken before the local header is written, since the directory must point at that
        // header's signature.
        auto offset = (juce::uint32) out.getPosition();
        auto nameLength = (short) e.name.getNumBytesAsUTF8();

        // These 26 bytes are the same in both headers, so one writer keeps the two copies of an
        // entry in agreement.
        auto writeCommon = [&] (juce::OutputStream& s)
        {
            s.writeShort (20);                                           // version needed
            s.writeShort ((short) (0x0800 | (e.encryptedFlag ? 1 : 0))); // UTF-8 names
            s.writeShort (method);
            s.writeShort (0);    // time
            s.writeShort (0x21); // date: 1980-01-01
            s.writeInt ((int) crc);
            s.writeInt ((int) stored.getSize());
            s.writeInt ((int) size);
            s.writeShort (nameLength);
            s.writeShort (0); // extra
        };

        out.writeInt (0x04034b50);
        writeCommon (out);
        out.write (e.name.toRawUTF8(), (size_t) nameLength);
        out.write (stored.getData(), stored.getSize());

        directory.writeInt (0x02014b50);
        // The high byte names the host system: 3 tells readers that the external attributes hold a
        // POSIX mode.
        directory.writeShort ((short) (e.posixMode != 0 ? (3 << 8) | 30 : 20)); // made by POSIX or MS-DOS
        writeCommon (directory);
        directory.writeShort (0); // comment
        directory.writeShort (0); // disk
        directory.writeShort (0); // internal attributes
        // The mode sits in the upper 16 bits: 0100644 is 0x81A4, written as 0x81A40000.
        directory.writeInt ((int) ((juce::uint32) e.posixMode << 16));
        directory.writeInt ((int) offset);
        directory.write (e.name.toRawUTF8(), (size_t) nameLength);
    }

    // For one stored file "a" holding "hi", the local part is 30 + 1 + 2 bytes, so the directory
    // starts at 33.
    auto directoryOffset = (juce::uint32) out.getPosition();
    out << directory.getMemoryBlock();
    out.writeInt (0x06054b50);
    out.writeShort (0);
    out.writeShort (0);
    out.writeShort ((short) entries.size());
    out.writeShort ((short) entries.size());
    out.writeInt ((int) directory.getDataSize());
    out.writeInt ((int) directoryOffset);
    out.writeShort (0);
    return out.getMemoryBlock();
}

juce::File ZipBuilder::writeTo (const juce::File& file) const
{
    file.getParentDirectory().createDirectory();
    // build() leaves the entries untouched, so one builder can write several archives or grow
    // between them.
    auto data = build();
    file.replaceWithData (data.getData(), data.getSize());
    return file;
}
} // namespace testsupport
