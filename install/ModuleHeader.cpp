/*
 * Tells from a module's first bytes which system and processor it was built for, and whether that
 * differs from the host. `read` passes the start of the file to `parse`, which knows ELF and PE
 * and leaves `format` empty for anything else. `isForeign` does not count an empty format as
 * foreign, so an unreadable or unknown file is left to the loader's own words. `sentence` puts a
 * difference into words.
 */
#include "install/ModuleHeader.h"

#include "platform/LocalFiles.h"
#include "platform/PluginProbe.h"

namespace install
{
namespace
{
constexpr int headerCap = 4096;

unsigned read16 (const juce::uint8* p, bool bigEndian)
{
    return bigEndian ? (unsigned) (p[0] << 8 | p[1]) : (unsigned) (p[1] << 8 | p[0]);
}

// Each byte is widened before its shift, since a high byte shifted by 24 could overflow a signed
// int.
juce::uint32 read32le (const juce::uint8* p)
{
    return (juce::uint32) p[0] | (juce::uint32) p[1] << 8 | (juce::uint32) p[2] << 16 | (juce::uint32) p[3] << 24;
}

struct Processor
{
    int machine;
    const char* name;     // as the 32-bit form of the format, or the only one
    const char* wideName; // as the 64-bit form, where the format tells them apart (ELF)
};

// clang-format off
const Processor elfProcessors[] = {
    { 3,   "32-bit x86",     "32-bit x86" },
    { 62,  "x86-64 with 32-bit pointers (x32)", "x86-64" },
    { 40,  "32-bit ARM",     "32-bit ARM" },
    { 183, "64-bit ARM (AArch64)", "64-bit ARM (AArch64)" },
    { 243, "32-bit RISC-V",  "64-bit RISC-V" },
    { 20,  "32-bit PowerPC", "32-bit PowerPC" },
    { 21,  "64-bit PowerPC", "64-bit PowerPC" },
    { 8,   "MIPS",           "MIPS" },
    { 22,  "IBM Z",          "IBM Z" },
    { 258, "LoongArch",      "LoongArch" },
};
// `wideName` is null throughout, so these rows must only be read through `peProcessor`, which uses
// `name`.
const Processor peProcessors[] = {
    { 0x14c,  "32-bit x86",         nullptr },
    { 0x8664, "x86-64",             nullptr },
    { 0x1c0,  "32-bit ARM",         nullptr },
    { 0x1c4,  "32-bit ARM",         nullptr },
    { 0xaa64, "64-bit ARM (ARM64)", nullptr },
};
// clang-format on

juce::String elfProcessor (int machine, bool wide)
{
    for (const auto& p : elfProcessors)
        if (p.machine == machine)
            return wide ? p.wideName : p.name;
    return "processor type " + juce::String (machine);
}

juce::String peProcessor (int machine)
{
    for (const auto& p : peProcessors)
        if (p.machine == machine)
            return p.name;
    return "processor type 0x" + juce::String::toHexString (machine);
}
} // namespace

ModuleHeader ModuleHeader::read (const juce::File& module)
{
    if (! platform::isRegularFile (module))
        return {};
    juce::FileInputStream in (module);
    if (! in.openedOk())
        return {};
    juce::HeapBlock<char> bytes (headerCap);
    const auto got = in.read (bytes.get(), headerCap);
    // A failed or empty read becomes size 0, which `parse` answers with an empty header before it
    // touches a byte.
    return parse (bytes.get(), got > 0 ? (size_t) got : 0);
}

ModuleHeader ModuleHeader::parse (const void* data, size_t size)
{
    const auto* p = static_cast<const juce::uint8*> (data);
    ModuleHeader h;
    // 20 bytes reach just past the machine number at offsets 18 and 19. Byte 4 is the class: 1 for
    // 32-bit, 2 for 64-bit.
    if (size >= 20 && p[0] == 0x7f && p[1] == 'E' && p[2] == 'L' && p[3] == 'F' && (p[4] == 1 || p[4] == 2))
    {
        h.format = "ELF";
        h.system = "Linux";
        const bool wide = p[4] == 2;
        // An ELF file's numbers are in its own byte order, which byte 5 gives: 2 is big-endian.
        h.machine = (int) read16 (p + 18, p[5] == 2);
        h.bits = wide ? 64 : 32;
        h.processor = elfProcessor (h.machine, wide);
        return h;
    }
    if (size >= 0x40 && p[0] == 'M' && p[1] == 'Z')
    {
        const auto at = read32le (p + 0x3c);
        // Six bytes are needed at `at`: the signature and the machine number. With 4096 bytes
        // read, 4090 is the last offset accepted. The subtraction cannot wrap because `size` is at
        // least 0x40, whereas `at + 6` could.
        if (at <= size - 6 && p[at] == 'P' && p[at + 1] == 'E' && p[at + 2] == 0 && p[at + 3] == 0)
        {
            h.format = "PE";
            h.system = "Windows";
            h.machine = (int) read16 (p + at + 4, false);
            h.processor = peProcessor (h.machine);
        }
    }
    return h;
}

bool ModuleHeader::isForeign() const
{
    const auto host = platform::hostModuleKind();
    // `bits` counts only when set, which `parse` does for ELF alone: there one machine number can
    // serve both widths, as 62 does for x32 and x86-64.
    return format.isNotEmpty() && (format != host.format || machine != host.machine || (bits != 0 && bits != host.bits));
}

juce::String ModuleHeader::sentence (const juce::String& fileName) const
{
    const auto host = platform::hostModuleKind();
    // A different format means another system, which is named first; with the same format only the
    // processors are compared.
    if (format != host.format)
        return fileName + " is a " + system + " library (" + processor + "), not one for " + host.system + ".";
    const auto ours = format == "ELF" ? elfProcessor (host.machine, host.bits == 64) : peProcessor (host.machine);
    return fileName + " is built for " + processor + " processors, not for this computer's " + ours + ".";
}
} // namespace install
