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

/** Runs `program` with `arguments`, its standard streams on the null device, and waits
    for it: at most `timeLimitMs`, and no longer than `shouldStop` allows (asked every
    10 ms). A child past its time or told to stop is killed together with whatever it
    started; the child is always reaped before this returns. Any thread. */
ChildEnd runChild (const juce::File& program, const juce::StringArray& arguments, int timeLimitMs,
                   const std::function<bool()>& shouldStop);

/** The wait of `runChild` on both systems: asks `hasEnded` (which may itself wait up to
    about 10 ms) until it says yes, `shouldStop` says stop or `timeLimitMs` has passed.
    `exited` when the child ended, else `stopped` or `timedOut`. */
ChildEnd::Kind waitForChild (const std::function<bool()>& hasEnded, int timeLimitMs, const std::function<bool()>& shouldStop);
} // namespace platform
