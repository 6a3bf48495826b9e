/*
 * Writes a product's sample plug-in bundle as a zip with stored entries, streamed to disk in
 * chunks and hashed on the way. The layout and sizes are fixed first, then the library's bytes are
 * generated twice: once for the checksum that its header needs, once for the file. Both passes
 * must yield the same bytes, so the generator depends on the product and position alone. The
 * central directory comes last, using the offsets noted while the entries were written.
 */
#include "tools/dev-service/SamplePackage.h"

#include <cstdio>
#include <memory>
#include <vector>

#include <openssl/evp.h>
#include <zlib.h>

namespace devservice
{
// Declared outside the unnamed namespace, where the names would have internal linkage and could
// not refer to a definition in another source file.
extern const unsigned char sampleModuleBytes[];
extern const std::size_t sampleModuleSize;

namespace
{
constexpr std::int64_t defaultLibrarySize = 150000;
constexpr size_t chunkSize = 65536;

struct Entry
{
    std::string name;
    bool directory = false;
    bool executable = false;
    std::int64_t size = 0;
    std::uint32_t crc = 0;
    std::uint32_t offset = 0;
    std::string data; // small entries only; the library is generated
};

std::string moduleInfo (const Product& p)
{
    return "{\n  \"Name\": \"" + p.name + "\",\n  \"Version\": \"" + p.version
           + "\",\n  \"Factory Info\": { \"Vendor\": \"OSKEL AUDIO\" },\n  \"Classes\": []\n}\n";
}

/** The library's bytes: the sample module, then xorshift output seeded by the product up
    to the package's size (a loader reads no further than the module's own end). */
class LibraryBytes
{
public:
    // Id and version are mixed into the start state, so a new version gets other filler bytes.
    // Zero is replaced because xorshift would stay at zero for ever.
    explicit LibraryBytes (const Product& p)
    {
        for (char c : p.id + "|" + p.version)
            state = (state ^ (unsigned char) c) * 0x100000001b3ull;
        if (state == 0)
            state = 1;
    }

    // Calls must run from offset 0 upwards without gaps or repeats: the offset only decides
    // between module and filler, while the filler itself continues from the state the previous
    // call left. The chunk size does not affect the result. A library shorter than the module
    // holds just its beginning.
    void fill (unsigned char* out, size_t n, std::int64_t offset)
    {
        for (size_t i = 0; i < n; ++i)
        {
            auto position = offset + (std::int64_t) i;
            if (position < (std::int64_t) sampleModuleSize)
            {
                out[i] = sampleModuleBytes[position];
                continue;
            }
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            out[i] = (unsigned char) (state >> 24);
        }
    }

private:
    std::uint64_t state = 0xcbf29ce484222325ull;
};

// The library must stay the last entry and the only executable one: writeSamplePackage takes it
// with back(), and structureSize leaves out the size of executable entries. Its size is still 0
// here.
std::vector<Entry> layout (const Product& p)
{
    const auto root = p.name + ".vst3/";
    std::vector<Entry> entries;
    auto dir = [&] (const std::string& n)
    { Entry e; e.name = n; e.directory = true; entries.push_back (e); };
    dir (root);
    dir (root + "Contents/");
    dir (root + "Contents/Resources/");
    Entry info;
    info.name = root + "Contents/Resources/moduleinfo.json";
    info.data = moduleInfo (p);
    info.size = (std::int64_t) info.data.size();
    entries.push_back (info);
    dir (root + "Contents/x86_64-linux/");
    Entry lib;
    lib.name = root + "Contents/x86_64-linux/" + p.name + ".so";
    lib.executable = true;
    entries.push_back (lib);
    return entries;
}

// Everything in the zip but the library's data. Each entry has a 30-byte local header and a
// 46-byte central one, both followed by the name: a directory "Demo.vst3/" of 10 characters costs
// 30 + 46 + 20 = 96 bytes.
std::int64_t structureSize (const std::vector<Entry>& entries)
{
    std::int64_t total = 22; // end of central directory
    for (auto& e : entries)
        total += 30 + 46 + 2 * (std::int64_t) e.name.size() + (e.executable ? 0 : e.size);
    return total;
}

// Every byte goes through bytes(), which keeps file, digest and position in step. After a failed
// write the later ones do nothing, so callers can write a whole run and test once. ok() must be
// checked after construction, since bytes() does not test for a file that failed to open.
class Writer
{
public:
    explicit Writer (const std::string& file)
        : out (std::fopen (file.c_str(), "wb"), &std::fclose), sha (EVP_MD_CTX_new(), &EVP_MD_CTX_free)
    {
        if (sha != nullptr)
            EVP_DigestInit_ex (sha.get(), EVP_sha256(), nullptr);
    }

    bool ok() const { return out != nullptr && sha != nullptr && good; }
    // The cast loses nothing because writeSamplePackage refuses packages beyond 32 bits before it
    // writes.
    std::uint32_t position() const { return (std::uint32_t) written; }

    void bytes (const void* data, size_t n)
    {
        if (! good || n == 0)
            return;
        good = std::fwrite (data, 1, n, out.get()) == n;
        EVP_DigestUpdate (sha.get(), data, n);
        written += (std::int64_t) n;
    }

    // Zip fields are little-endian; writing byte by byte keeps that on any host.
    void u16 (unsigned v)
    {
        unsigned char b[2] = { (unsigned char) v, (unsigned char) (v >> 8) };
        bytes (b, 2);
    }
    void u32 (std::uint32_t v)
    {
        unsigned char b[4] = { (unsigned char) v, (unsigned char) (v >> 8), (unsigned char) (v >> 16), (unsigned char) (v >> 24) };
        bytes (b, 4);
    }
    void text (const std::string& s) { bytes (s.data(), s.size()); }

    bool finish (std::string& hex)
    {
        unsigned char digest[32];
        unsigned int length = 0;
        EVP_DigestFinal_ex (sha.get(), digest, &length);
        hex = toHex (digest, length);
        good = good && std::fflush (out.get()) == 0;
        // release() hands the file over so that the destructor does not close it again. The result
        // of fclose counts, since a write error may show up only there.
        auto closed = std::fclose (out.release()) == 0;
        return good && closed;
    }

private:
    std::unique_ptr<std::FILE, int (*) (std::FILE*)> out;
    std::unique_ptr<EVP_MD_CTX, void (*) (EVP_MD_CTX*)> sha;
    std::int64_t written = 0;
    bool good = true;
};

// 2026-01-01 12:00, so every build of a package is the same file.
constexpr unsigned dosTime = (12u << 11);
// Year since 1980 from bit 9, month from bit 5, day below: 46 * 512 + 32 + 1 = 23585.
constexpr unsigned dosDate = ((2026u - 1980u) << 9) | (1u << 5) | 1u;

// Both kinds of header share the middle fields; the central one adds fields before and after them.
// Checksum and size must be set beforehand, and for the central header the offset too.
void writeEntryHeader (Writer& w, const Entry& e, bool central)
{
    w.u32 (central ? 0x02014b50u : 0x04034b50u);
    if (central)
        w.u16 ((3u << 8) | 20u); // made by a Unix system
    w.u16 (20);
    w.u16 (0);
    w.u16 (0); // stored
    w.u16 (dosTime);
    w.u16 (dosDate);
    w.u32 (e.crc);
    // Compressed and uncompressed size, equal because entries are stored.
    w.u32 ((std::uint32_t) e.size);
    w.u32 ((std::uint32_t) e.size);
    w.u16 ((unsigned) e.name.size());
    w.u16 (0);
    if (central)
    {
        w.u16 (0);
        w.u16 (0);
        w.u16 (0);
        // The Unix mode goes into the upper 16 bits of the external attributes, so that unpacking
        // can restore the library's execute permission; 0x10 is the DOS directory flag.
        std::uint32_t mode = e.directory ? 040755u : (e.executable ? 0100755u : 0100644u);
        w.u32 ((mode << 16) | (e.directory ? 0x10u : 0u));
        w.u32 (e.offset);
    }
    w.text (e.name);
}
} // namespace

std::string toHex (const unsigned char* data, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve (size * 2);
    for (size_t i = 0; i < size; ++i)
    {
        hex += digits[data[i] >> 4];
        hex += digits[data[i] & 15];
    }
    return hex;
}

// The extra byte is the smallest library that writeSamplePackage makes.
std::int64_t minimumPackageSize (const Product& product)
{
    return structureSize (layout (product)) + 1;
}

bool writeSamplePackage (const std::string& file, const Product& product, std::string& sha256, std::int64_t& size)
{
    auto entries = layout (product);
    auto& lib = entries.back();
    const auto structure = structureSize (entries);
    // With a structure of 1000 bytes, a packageSize of 5000 gives a library of 4000 and exactly
    // 5000 in all; a packageSize of 500 gives a library of 1 and 1001 in all.
    if (product.packageSize > 0)
        lib.size = std::max<std::int64_t> (1, product.packageSize - structure);
    else
        lib.size = defaultLibrarySize;
    if (structure + lib.size > 0xffffffffll)
        return false; // beyond what a zip without its 64-bit extension can describe

    std::vector<unsigned char> buffer (chunkSize);
    {
        // The local header comes before the data, so the checksum is computed in a first pass.
        LibraryBytes bytes (product);
        uLong crc = crc32 (0, nullptr, 0);
        for (std::int64_t done = 0; done < lib.size;)
        {
            auto n = (size_t) std::min<std::int64_t> ((std::int64_t) chunkSize, lib.size - done);
            bytes.fill (buffer.data(), n, done);
            crc = crc32 (crc, buffer.data(), (uInt) n);
            done += (std::int64_t) n;
        }
        lib.crc = (std::uint32_t) crc;
    }
    // Directories keep checksum 0, that of no data. The library has no data text either, so its
    // checksum from the first pass stays.
    for (auto& e : entries)
        if (! e.data.empty())
            e.crc = (std::uint32_t) crc32 (crc32 (0, nullptr, 0), (const Bytef*) e.data.data(), (uInt) e.data.size());

    Writer w (file);
    if (! w.ok())
        return false;
    for (auto& e : entries)
    {
        e.offset = w.position();
        writeEntryHeader (w, e, false);
        if (&e == &lib)
        {
            // A fresh generator, because the one of the first pass has moved on and would give
            // bytes that do not match the checksum.
            LibraryBytes bytes (product);
            for (std::int64_t done = 0; done < lib.size && w.ok();)
            {
                auto n = (size_t) std::min<std::int64_t> ((std::int64_t) chunkSize, lib.size - done);
                bytes.fill (buffer.data(), n, done);
                w.bytes (buffer.data(), n);
                done += (std::int64_t) n;
            }
        }
        else
        {
            w.text (e.data);
        }
    }
    const auto directoryStart = w.position();
    for (auto& e : entries)
        writeEntryHeader (w, e, true);
    // Taken before the end record is written, as that record is not part of the directory's size.
    const auto directorySize = w.position() - directoryStart;
    w.u32 (0x06054b50u);
    w.u16 (0);
    w.u16 (0);
    w.u16 ((unsigned) entries.size());
    w.u16 ((unsigned) entries.size());
    w.u32 (directorySize);
    w.u32 (directoryStart);
    w.u16 (0);
    size = structure + lib.size;
    return w.finish (sha256);
}
} // namespace devservice
