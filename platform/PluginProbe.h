#pragma once

#include <functional>
#include <juce_core/juce_core.h>

/** What the load check needs of the system: where a bundle keeps the module a host
    loads, where the probe program lies, and a child process run under a time limit. */
namespace platform
{
/** The module file inside a VST3 bundle, relative to the bundle, as this system's hosts
    look for it: "Contents/x86_64-linux/<Name>.so", "Contents/x86_64-win/<Name>.vst3". */
juce::String vst3ModulePath (const juce::String& bundleName);

/** The kind of library this system's hosts load: its file format ("ELF", "PE"), the
    processor it is built for as that format numbers it (ELF machine 62, PE machine
    0x8664: x86-64), its width in bits, and the system's name for a person ("Linux",
    "Windows"). */
struct ModuleKind
{
    const char* format;
    int machine;
    int bits;
    const char* system;
};
ModuleKind hostModuleKind();

/** The load check's probe program, "ruzaviz-vst3-probe" (".exe" on Windows), beside the
    running program: the build, `make install`, the .deb and both setup programs put it
    there. */
juce::File vst3ProbeProgram();

/** How a child ended. */
struct ChildEnd
{
    enum class Kind
    {
        notStarted, // `code`: the system's error
        exited,     // `code`: the exit status
        crashed,    // `code`: the signal, or the exception's code
        timedOut,
        stopped
    };
    Kind kind = Kind::notStarted;
    int code = 0;
};

/** The environment the probe gets, NAME=VALUE each: what a host gives a plug-in (on
    Linux the home and search path, the locale and the display; on Windows the system's
    and the user's folders), never the rest of the app's. */
juce::StringArray probeEnvironment();

/** Runs `program` with `arguments`, its standard streams on the null device, no other
    descriptor or handle of this process and `probeEnvironment()` for its environment,
    and waits for it: at most `timeLimitMs`, and no longer than `shouldStop` allows
    (asked every 10 ms). A child past its time or told to stop is ended together with
    everything below it (Linux: every descendant, whatever group or session it moved to;
    Windows: its job); the child is always reaped before this returns. Any thread. */
ChildEnd runChild (const juce::File& program, const juce::StringArray& arguments, int timeLimitMs,
                   const std::function<bool()>& shouldStop);

/** The wait of `runChild` on both systems: asks `hasEnded` (which may itself wait up to
    about 10 ms) until it says yes, `shouldStop` says stop or `timeLimitMs` has passed.
    `exited` when the child ended, else `stopped` or `timedOut`. */
ChildEnd::Kind waitForChild (const std::function<bool()>& hasEnded, int timeLimitMs, const std::function<bool()>& shouldStop);
} // namespace platform
