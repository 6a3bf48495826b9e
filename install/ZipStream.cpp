/*
 * Unpacks a zip package in one forward pass, without its central directory. A caller alternates
 * next, which parses a local header and records a Found, with readData, which hands out that
 * entry's bytes and completes the record's CRC and sizes; next reads past data the caller left
 * alone. Both draw on one sliding buffer that fill tops up from the source and advance consumes,
 * so the order of calls is the order of bytes in the package. The reason string and the stopped
 * flag tell a refused form or a stop from broken data.
 */
#include "install/ZipStream.h"

#include "install/LittleEndian.h"

#include <cstring>
#include <limits>
#include <string>
#include <zlib.h>

namespace install
{
namespace
{
// Holds a local header with the longest name and extra field, and read-ahead beyond.
constexpr size_t bufferBytes = 256 * 1024;
constexpr size_t outBytes = 256 * 1024;
constexpr juce::uint32 localHeaderSignature = 0x04034b50;
constexpr juce::uint32 descriptorSignature = 0x08074b50;
constexpr juce::uint32 endRecordSignature = 0x06054b50;
constexpr juce::uint32 directorySignature = 0x02014b50;
constexpr juce::uint32 maxField = 0xffffffff;
// An entry whose size comes after its data has nothing to bound what it inflates to;
// past this much and this ratio the central directory's size is waited for instead.
constexpr juce::int64 unboundedInflateBytes = 64 * 1024 * 1024;
constexpr juce::int64 unboundedInflateRatio = 100;
// More entries than any bundle has: the list of what was found stays bounded.
constexpr size_t maxEntries = 1000000;
} // namespace

struct ZipStream::Impl
{
    explicit Impl (Read source) : read (std::move (source)), buffer (bufferBytes), out (outBytes) {}
    ~Impl()
    {
        if (inflating)
            inflateEnd (&z);
    }

    size_t available() const { return end - start; }
    const juce::uint8* data() const { return buffer.get() + start; }
    // Moves the window and the package offset together; bytes must not exceed available(), or the
    // subtraction there would wrap round.
    void advance (size_t bytes)
    {
        start += bytes;
        position += (juce::int64) bytes;
    }

    Read read;
    juce::HeapBlock<juce::uint8> buffer, out;
    size_t start = 0, end = 0;
    /** The offset in the package of `data()`. */
    juce::int64 position = 0;
    bool over = false;

    bool inEntry = false, dataRead = false;
    int flags = 0, method = 0;
    juce::uint32 headerCrc = 0;
    juce::int64 headerPacked = 0, headerSize = 0;
    bool wide = false;

    z_stream z {};
    bool inflating = false;
};

ZipStream::ZipStream (Read read) : impl (std::make_unique<Impl> (std::move (read))) {}

ZipStream::~ZipStream() = default;

// Makes at least that many bytes readable in one piece at data(), taking as much as the source
// gives; on false, whatever was buffered is still there. It may shift the buffer, so pointers
// taken from data() before the call no longer hold.
bool ZipStream::fill (size_t bytes)
{
    auto& i = *impl;
    while (i.available() < bytes)
    {
        if (i.start > 0)
        {
            std::memmove (i.buffer.get(), i.buffer.get() + i.start, i.available());
            i.end -= i.start;
            i.start = 0;
        }
        if (i.end >= bufferBytes)
            return false;
        const auto n = i.read (i.buffer.get() + i.end, bufferBytes - i.end);
        if (n < 0)
            sourceStopped = true;
        if (n <= 0)
            return false;
        i.end += (size_t) n;
    }
    return true;
}

PackageReader::Next ZipStream::cannotStream (const juce::String& why)
{
    reason = why;
    return PackageReader::Next::damaged;
}

// The data goes nowhere but is still unpacked and checked, so damage in a skipped entry shows up
// in next().
bool ZipStream::finishData()
{
    return readData ([] (const void*, size_t)
                     { return true; });
}

PackageReader::Next ZipStream::next (PackageReader::Entry& entry)
{
    using Next = PackageReader::Next;
    entry = {};
    auto& i = *impl;
    if (i.over)
        return Next::end;
    if (i.inEntry && ! i.dataRead && ! finishData())
        return Next::damaged;
    i.inEntry = false;

    if (! fill (4))
        return Next::damaged;
    const auto signature = (juce::uint32) littleEndian (i.data(), 4);
    if (signature != localHeaderSignature)
    {
        // An archive with no entries begins with its end record, which is a proper end and not
        // foreign data.
        if (found.empty() && signature != endRecordSignature && signature != directorySignature)
            return cannotStream ("data before its first entry");
        i.over = true;
        return Next::end;
    }
    if (found.size() >= maxEntries)
        return cannotStream ("more than a million entries");
    if (! fill (30))
        return Next::damaged;
    const auto* h = i.data();
    i.flags = (int) littleEndian (h + 6, 2);
    i.method = (int) littleEndian (h + 8, 2);
    i.headerCrc = (juce::uint32) littleEndian (h + 14, 4);
    i.headerPacked = (juce::int64) littleEndian (h + 18, 4);
    i.headerSize = (juce::int64) littleEndian (h + 22, 4);
    const auto nameLength = (size_t) littleEndian (h + 26, 2), extraLength = (size_t) littleEndian (h + 28, 2);
    // The longest case is 30 + 65535 + 65535 = 131100 bytes, which fits the 262144-byte buffer.
    if (! fill (30 + nameLength + extraLength))
        return Next::damaged;
    // The fill above may have moved the bytes, so the header is located again.
    h = i.data();
    const std::string name (reinterpret_cast<const char*> (h + 30), nameLength);
    const std::string extra (reinterpret_cast<const char*> (h + 30 + nameLength), extraLength);

    // Bit 0: encrypted; bit 6: strong encryption; bit 13: the local headers masked.
    if ((i.flags & (1 | (1 << 6) | (1 << 13))) != 0)
        return cannotStream ("an encrypted entry");
    if (i.method != 0 && i.method != 8)
        return cannotStream ("an entry packed with method " + juce::String (i.method));
    const bool sizeAfterData = (i.flags & 8) != 0;
    // Stored bytes have no end mark of their own, unlike a deflate stream, so without a size
    // nothing tells where they stop.
    if (sizeAfterData && i.method == 0)
        return cannotStream ("a stored entry whose size only its data descriptor gives");

    i.wide = false;
    if (i.headerPacked == maxField || i.headerSize == maxField)
    {
        const auto* x = reinterpret_cast<const juce::uint8*> (extra.data());
        // Each extra field is a 2-byte id, a 2-byte length and its data; one that claims to run
        // past the end stops the search. A zip64 field of 16 bytes filling a 20-byte extra area
        // passes, as 0 + 4 + 16 = 20, with the full size at byte 4 and the packed size at byte 12.
        for (size_t e = 0; e + 4 <= extraLength;)
        {
            const auto id = littleEndian (x + e, 2);
            const auto fieldSize = (size_t) littleEndian (x + e + 2, 2);
            if (e + 4 + fieldSize > extraLength)
                break;
            if (id == 0x0001 && fieldSize >= 16)
            {
                i.headerSize = (juce::int64) littleEndian (x + e + 4, 8);
                i.headerPacked = (juce::int64) littleEndian (x + e + 12, 8);
                i.wide = true;
                break;
            }
            e += 4 + fieldSize;
        }
        if (! i.wide && ! sizeAfterData)
            return cannotStream ("a 64-bit entry whose local header does not give its sizes");
        // A 64-bit figure with its top bit set turns negative when cast, and no later limit would
        // hold with it.
        if (i.headerSize < 0 || i.headerPacked < 0)
            return Next::damaged;
    }

    const auto stored = PackageReader::storedName (name, extra);
    entry.name = juce::String::fromUTF8 (stored.data(), (int) stored.size());
    entry.kind = entry.name.endsWithChar ('/') ? PackageReader::Entry::Kind::folder : PackageReader::Entry::Kind::file;

    Found f;
    f.headerOffset = i.position;
    f.method = i.method;
    f.folder = entry.kind == PackageReader::Entry::Kind::folder;
    found.push_back (f);
    i.advance (30 + nameLength + extraLength);
    i.inEntry = true;
    i.dataRead = false;
    return Next::entry;
}

bool ZipStream::readData (const std::function<bool (const void* data, size_t size)>& sink)
{
    auto& i = *impl;
    if (! i.inEntry || i.dataRead)
        return false;
    // Set before anything is read, so that neither a second call nor next() reads this data again.
    i.dataRead = true;
    auto& f = found.back();
    auto crc = crc32 (0, nullptr, 0);

    if (i.method == 0)
    {
        if (i.headerPacked != i.headerSize)
            return false;
        for (auto left = i.headerPacked; left > 0;)
        {
            if (! fill (1))
                return false;
            const auto n = (size_t) juce::jmin ((juce::int64) i.available(), left);
            crc = crc32 (crc, i.data(), (uInt) n);
            if (! sink (i.data(), n))
                return false;
            i.advance (n);
            left -= (juce::int64) n;
            f.packedSize += (juce::int64) n;
            f.size += (juce::int64) n;
        }
        f.crc = (juce::uint32) crc;
        return f.crc == i.headerCrc;
    }

    if (! i.inflating)
    {
        // Negative window bits select raw deflate, as zip entries carry no zlib header or
        // checksum.
        if (inflateInit2 (&i.z, -MAX_WBITS) != Z_OK)
            return false;
        i.inflating = true;
    }
    else if (inflateReset (&i.z) != Z_OK)
        return false;

    const bool bounded = (i.flags & 8) == 0;
    auto left = bounded ? i.headerPacked : std::numeric_limits<juce::int64>::max();
    for (;;)
    {
        if (i.available() == 0 && (left == 0 || ! fill (1)))
            return false;
        // A bounded entry is never fed past its packed size; without a bound zlib finds the end
        // itself, and the unused input stays in the window for the descriptor.
        const auto give = (size_t) juce::jmin ((juce::int64) i.available(), left, (juce::int64) (1 << 30));
        i.z.next_in = const_cast<Bytef*> (i.data());
        i.z.avail_in = (uInt) give;
        i.z.next_out = i.out.get();
        i.z.avail_out = (uInt) outBytes;
        const auto rc = inflate (&i.z, Z_NO_FLUSH);
        const auto used = give - i.z.avail_in;
        const auto produced = outBytes - i.z.avail_out;
        i.advance (used);
        left -= (juce::int64) used;
        f.packedSize += (juce::int64) used;
        if (produced > 0)
        {
            f.size += (juce::int64) produced;
            // Checked before the sink is called, so it never gets more bytes than the header
            // promised.
            if (bounded && f.size > i.headerSize)
                return false;
            // 100 MiB out of 900 KiB is refused (104857600 > 100 * 921600), while 100 MiB out of 2
            // MiB passes. Setting the reason marks it as a form not taken and not as damage.
            if (! bounded && f.size > unboundedInflateBytes && f.size > unboundedInflateRatio * f.packedSize)
            {
                reason = "an entry whose size only its data descriptor gives, inflating past 100 to 1";
                return false;
            }
            crc = crc32 (crc, i.out.get(), (uInt) produced);
            if (! sink (i.out.get(), produced))
                return false;
        }
        if (rc == Z_STREAM_END)
            break;
        if (rc == Z_BUF_ERROR && used == 0 && produced == 0)
        {
            // All it was given is taken in: more input, if the entry has any.
            if ((juce::int64) give >= left || ! fill (i.available() + 1))
                return false;
            continue;
        }
        if (rc != Z_OK && rc != Z_BUF_ERROR)
            return false;
    }
    f.crc = (juce::uint32) crc;
    // The deflate stream must also use up its packed size exactly; bytes left over would be read
    // as the next header.
    if (bounded)
        return left == 0 && f.size == i.headerSize && f.crc == i.headerCrc;

    // The data descriptor: its signature is optional and its sizes are 4 or 8 bytes; the
    // layout whose figures are the ones just counted is the one written.
    struct Layout
    {
        bool signature;
        int sizeBytes;
    };
    const Layout narrowFirst[] = { { true, 4 }, { false, 4 }, { true, 8 }, { false, 8 } };
    const Layout wideFirst[] = { { true, 8 }, { false, 8 }, { true, 4 }, { false, 4 } };
    for (auto& layout : i.wide ? wideFirst : narrowFirst)
    {
        // With the CRC's 4 bytes the four layouts take 16, 12, 24 or 20 bytes: a signature and
        // 4-byte sizes give 4 + 4 + 8 = 16.
        const auto length = (size_t) ((layout.signature ? 4 : 0) + 4 + 2 * layout.sizeBytes);
        if (! fill (length))
        {
            if (sourceStopped)
                return false;
            continue;
        }
        const auto* d = i.data();
        if (layout.signature && littleEndian (d, 4) != descriptorSignature)
            continue;
        d += layout.signature ? 4 : 0;
        // All three figures must match, so a CRC that happens to equal the signature is not
        // mistaken for one; sizes of 4 GiB or more only match the 8-byte layouts.
        if ((juce::uint32) littleEndian (d, 4) == f.crc && (juce::int64) littleEndian (d + 4, layout.sizeBytes) == f.packedSize
            && (juce::int64) littleEndian (d + 4 + layout.sizeBytes, layout.sizeBytes) == f.size)
        {
            i.advance (length);
            return true;
        }
    }
    return false;
}
} // namespace install
