#pragma once

#include <functional>
#include <juce_core/juce_core.h>

#include "platform/PluginProbe.h"

namespace install
{
/** Whether an installed bundle loads as a host would load it. The probe program opens the
    bundle's module in a child process of its own (entry function, factory, its classes,
    exit function) under a time limit, so a module that crashes or hangs ends the child,
    never the app: the app itself never loads a plug-in. */
class LoadCheck
{
public:
    struct Settings
    {
        juce::File probe = platform::vst3ProbeProgram();
        int timeLimitMs = 10000;
    };

    struct Result
    {
        /** False only when the module was seen not to load. A check that could not run (no
            probe program) or was stopped says nothing against the plug-in and counts as
            passed; `detail` then says why. */
        bool loads = true;
        /** For a person, after "installed, but ": "it does not load: libfoo.so.3 is missing." */
        juce::String problem;
        /** Each class the factory lists: "name (category, subcategories)". */
        juce::StringArray classes;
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
