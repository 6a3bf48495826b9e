#pragma once

#include <functional>
#include <juce_core/juce_core.h>

#include "platform/PluginProbe.h"

namespace install
{
/** Whether an installed bundle loads as a host's scan would load it. The probe program
    opens the bundle's module in a child process of its own (entry function, factory,
    each audio module made, initialized and let go, exit function) under a time limit,
    so a module that crashes or hangs ends the child, never the app: the app itself
    never loads a plug-in, and nothing the plug-in starts outlives the check. */
class LoadCheck
{
public:
    /** How long a check may take: the time a host's scan gives one plug-in before it
        gives up on it. Ardour's scanner (`ardour-vst3-scanner`, the Linux host the
        check is compared with) waits 15 seconds by default ("plugin-scan-timeout",
        150 tenths of a second); a module that needs longer still loads there. */
    static constexpr int defaultTimeLimitMs = 15000;

    struct Settings
    {
        juce::File probe = platform::vst3ProbeProgram();
        int timeLimitMs = defaultTimeLimitMs;
    };

    /** What the check found, for code to branch on; the sentence is in `problem`. */
    enum class Verdict
    {
        loads,                    // every audio module was made and let go
        notChecked,               // the check could not run (no probe, or it did not start)
        stopped,                  // the check was told to stop
        moduleMissing,            // facts.file: the bundle has no module for this system
        libraryMissing,           // facts.library
        foreignModule,            // facts.format, system, processor: built for another system or processor
        notALibrary,              // the loader's words in `detail`
        loaderRefused,            // the loader's words in `detail`
        entryMissing,             // facts.function
        entryFailed,              // facts.function
        factoryMissing,           // facts.function
        noPlugin,                 // no factory, or no audio module in it
        classNotCreated,          // facts.className
        classNotInitialized,      // facts.className
        controllerNotCreated,     // facts.className
        controllerNotInitialized, // facts.className
        noAudioProcessor,         // facts.className
        crashed,
        timedOut // facts.timeLimitSeconds: the plug-in was still loading, and may load in a host
    };

    struct Facts
    {
        juce::String file;      // the module's name (or the probe's path when it is missing)
        juce::String library;   // a library the module needs that the loader did not find
        juce::String format;    // of a foreign module: "ELF" or "PE"
        juce::String system;    // of a foreign module: "Linux" or "Windows"
        juce::String processor; // of a foreign module: "64-bit ARM (AArch64)", ...
        juce::String function;  // the entry or factory function concerned
        juce::String className; // the audio module that failed
        int timeLimitSeconds = 0;
    };

    struct Result
    {
        Verdict verdict = Verdict::loads;
        Facts facts;
        /** False only when the module was seen not to load. A check that could not run (no
            probe program) or was stopped says nothing against the plug-in and counts as
            passed; `detail` then says why. */
        bool loads = true;
        /** For a person, after "installed, but ": "it does not load: libfoo.so.3 is missing." */
        juce::String problem;
        /** Each class the factory lists: "name (category, subcategories)". */
        juce::StringArray classes;
        /** Each audio module made: "name: 2 in, 2 out" (its audio channels). */
        juce::StringArray made;
        /** For the support log: the loader's own words, or how the probe ended. */
        juce::String detail;
    };

    static constexpr const char* crashed = "it crashed while loading.";
    static constexpr const char* holdsNoPlugin = "it holds no plug-in.";

    LoadCheck();
    explicit LoadCheck (Settings settings);

    /** Blocks the calling thread (the install worker, or the command line's) while the child
        runs: at most the time limit, and no more than 10 ms after `shouldStop` turns true.
        No child is left behind when it returns. Any thread. */
    Result run (const juce::File& bundle, const std::function<bool()>& shouldStop = {}) const;

    /** "KV-Dust 2.0.1 installed, but it does not load: libfoo.so.3 is missing." */
    static juce::String afterInstall (const juce::String& name, const juce::String& version, const Result& result);

    /** The support log's line: the classes found, or the problem and what the loader said. */
    static juce::String logLine (const juce::String& productId, const Result& result);

private:
    Result readResult (const juce::File& module, const juce::String& written, const platform::ChildEnd& end) const;

    Settings settings;
};
} // namespace install
