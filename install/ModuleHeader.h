#pragma once

#include <juce_core/juce_core.h>

namespace install
{
/** What a library file's header says it is built for, read without loading it: the
    format (ELF or PE), the system that loads that format, and the processor, in words a
    person knows. A loader that refuses a library for another processor often says only
    that it found no file; this says which processor the file is for. */
struct ModuleHeader
{
    juce::String format;    // "ELF", "PE", or empty when the file is neither
    juce::String system;    // "Linux" for ELF, "Windows" for PE
    int machine = 0;        // the format's own number for the processor
    int bits = 0;           // 32 or 64 where the format says it apart from the processor (ELF)
    juce::String processor; // "x86-64", "64-bit ARM (AArch64)", ..., or "processor type 42"

    /** The first bytes of `module` read (at most 4 KiB), and what they say. */
    static ModuleHeader read (const juce::File& module);
    static ModuleHeader parse (const void* data, size_t size);

    /** True when the file is a library of a known format that this system's hosts cannot
        load: another format, or another processor. */
    bool isForeign() const;

    /** After "it does not load: ": "KV-Dust.so is built for 64-bit ARM (AArch64)
        processors, not for this computer's x86-64." or "KV-Dust.so is a Windows library
        (x86-64), not one for Linux." */
    juce::String sentence (const juce::String& fileName) const;
};
} // namespace install
