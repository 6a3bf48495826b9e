/*
 * Judges whether an installed bundle's module loads, without loading it in this process. `run`
 * finds the module, has the probe child write its findings to a temporary text file, and hands
 * that text and the child's end to `readResult`. What the probe wrote weighs more than how it
 * ended: the ending decides the verdict only when the text holds neither a failure nor a "loaded"
 * line. The two static functions turn a result into a sentence for the user and a line for the
 * log.
 */
#include "install/LoadCheck.h"

#include "platform/KnownFolders.h"

namespace install
{
namespace
{
constexpr int resultCap = 65536;

juce::String readCapped (const juce::File& file)
{
    // A probe that ended before writing leaves no file or an empty one; both come back as an empty
    // string, so `readResult` goes by the child's end.
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return {};
    juce::MemoryBlock block;
    in.readIntoMemoryBlock (block, resultCap);
    return juce::String::fromUTF8 (static_cast<const char*> (block.getData()), (int) block.getSize());
}

juce::String doesNotLoad (const juce::String& why) { return "it does not load: " + why; }

/** The loader's words turned into what a person can act on, where they say which library
    is missing; otherwise quoted as they are. */
juce::String loaderProblem (const juce::String& said, const juce::String& moduleName)
{
    static const juce::String noFile (": cannot open shared object file");
    if (said.contains (noFile))
    {
        // With the module's own path already stripped, "libfoo.so.3: cannot open shared object
        // file: ..." is cut to "libfoo.so.3". Taking the text after the last ": " drops any prefix
        // still in front of the name.
        const auto library = said.upToFirstOccurrenceOf (noFile, false, false).fromLastOccurrenceOf (": ", false, false);
        return doesNotLoad (library + " is missing.");
    }
    if (said.contains ("(error 126)"))
        return doesNotLoad ("a library it needs is missing.");
    const auto quoted = "(\"" + said + "\").";
    if (said.contains ("ELF") || said.contains ("file too short") || said.contains ("(error 193)"))
        return doesNotLoad (moduleName + " is not a library for this system " + quoted);
    // Cuts the bracket at the front and the bracket and full stop at the end, so ("text"). becomes
    // "text" with its quotes kept.
    return doesNotLoad (quoted.substring (1, quoted.length() - 2) + ".");
}

juce::String describe (const platform::ChildEnd& end)
{
    using Kind = platform::ChildEnd::Kind;
    switch (end.kind)
    {
        case Kind::notStarted:
            return "the probe did not start (error " + juce::String (end.code) + ")";
        case Kind::exited:
            return "the probe exited with " + juce::String (end.code);
        case Kind::crashed:
            return "the probe ended by signal or exception " + juce::String (end.code);
        case Kind::timedOut:
            return "the probe was ended at its time limit";
        case Kind::stopped:
            return "the check was stopped";
    }
    return {};
}
} // namespace

LoadCheck::LoadCheck() : LoadCheck (Settings {}) {}

LoadCheck::LoadCheck (Settings s) : settings (std::move (s)) {}

LoadCheck::Result LoadCheck::run (const juce::File& bundle, const std::function<bool()>& shouldStop) const
{
    const auto relative = platform::vst3ModulePath (bundle.getFileNameWithoutExtension());
    const auto module = bundle.getChildFile (relative);
    Result result;
    if (! module.existsAsFile())
    {
        result.loads = false;
        result.problem = doesNotLoad (relative + " is missing.");
        result.detail = "no file " + module.getFullPathName();
        return result;
    }

    // Deleted when this object goes out of scope, which is after `readResult` has been given the
    // text read from it.
    const juce::TemporaryFile written (platform::temporaryFolder().getChildFile ("OSKEL-Ruzaviz-check.txt"));
    const auto end = platform::runChild (settings.probe, { module.getFullPathName(), written.getFile().getFullPathName() },
                                         settings.timeLimitMs, shouldStop);
    return readResult (module, readCapped (written.getFile()), end);
}

LoadCheck::Result LoadCheck::readResult (const juce::File& module, const juce::String& written,
                                         const platform::ChildEnd& end) const
{
    using Kind = platform::ChildEnd::Kind;
    Result result;
    result.detail = describe (end);
    // Neither end says anything about the module, so `loads` keeps its default of true and only
    // `detail` tells why.
    if (end.kind == Kind::notStarted || end.kind == Kind::stopped)
        return result;

    bool loaded = false;
    int effects = 0;
    for (const auto& line : juce::StringArray::fromLines (written))
    {
        if (line == "loaded")
            loaded = true;
        if (line.startsWith ("class "))
        {
            // The fields are category, subcategories and name, split by tabs. An empty subcategory
            // still takes its place, so the name stays at index 2.
            const auto fields = juce::StringArray::fromTokens (line.substring (6), "\t", {});
            const auto category = fields[0];
            auto kinds = category;
            if (fields[1].isNotEmpty())
                kinds << ", " << fields[1];
            result.classes.add (fields[2] + " (" + kinds + ")");
            // Other classes are listed too, but only this category makes the module count as a
            // plug-in.
            if (category == "Audio Module Class")
                ++effects;
        }
        if (line.startsWith ("failed "))
        {
            const auto what = line.substring (7).upToFirstOccurrenceOf ("\t", false, false);
            auto said = line.fromFirstOccurrenceOf ("\t", false, false);
            // The loader names the module first; the person knows which one it is.
            said = said.replace (module.getFullPathName() + ": ", {});
            // The first failure line ends the reading and overrides a "loaded" line before it.
            result.loads = false;
            result.detail = what + ": " + said + "; " + result.detail;
            if (what == "load")
                result.problem = loaderProblem (said, module.getFileName());
            else if (what == "entry-missing")
                result.problem = doesNotLoad ("it has no " + said + " function.");
            else if (what == "entry")
                result.problem = doesNotLoad ("its " + said + " function failed.");
            else if (what == "factory-missing")
                result.problem = doesNotLoad ("it has no " + said + " function.");
            else
                result.problem = holdsNoPlugin;
            return result;
        }
    }

    if (loaded)
    {
        // A module can load and list classes yet offer no audio effect; that counts as a failure.
        if (effects == 0)
        {
            result.loads = false;
            result.problem = holdsNoPlugin;
        }
        return result;
    }

    result.loads = false;
    if (end.kind == Kind::timedOut)
    {
        // Rounded to whole seconds: 10000 ms gives "10 seconds.", 1400 ms gives "1 second."
        const int seconds = juce::roundToInt (settings.timeLimitMs / 1000.0);
        result.problem = "it did not answer within " + juce::String (seconds) + (seconds == 1 ? " second." : " seconds.");
    }
    else
    {
        result.problem = crashed;
    }
    return result;
}

// Meant for a result whose `loads` is false, since `problem` is empty otherwise.
juce::String LoadCheck::afterInstall (const juce::String& name, const juce::String& version, const Result& result)
{
    return name + (version.isEmpty() ? "" : " " + version) + " installed, but " + result.problem;
}

juce::String LoadCheck::logLine (const juce::String& productId, const Result& result)
{
    if (! result.loads)
        return "check " + productId + ": " + result.problem + " (" + result.detail + ")";
    // A result from `readResult` that passed with no classes comes from a probe that did not start
    // or was stopped, so the log must not say that the module loads.
    if (result.classes.isEmpty())
        return "check " + productId + ": not checked (" + result.detail + ")";
    return "check " + productId + ": loads, " + juce::String (result.classes.size())
           + (result.classes.size() == 1 ? " class: " : " classes: ") + result.classes.joinIntoString ("; ");
}
} // namespace install
