/*
 * Runs the probe program on a bundle's module in a child process and turns what it wrote, plus the
 * way the child ended, into a `Result`: a verdict, its facts and a sentence for a person. `run`
 * settles the two cases that need no child, a missing module and a missing probe, and hands the
 * rest to `readResult`. There the written lines outrank the child's end: a `failed` line decides
 * at once, a `loaded` line leaves only the question whether an audio class was listed, and without
 * either the end tells a time-out from a crash.
 */
#include "install/LoadCheck.h"

#include "install/ModuleHeader.h"
#include "platform/KnownFolders.h"

namespace install
{
namespace
{
// The most bytes of the probe's report that are read, so a module that makes the child write
// without end cannot fill the app's memory. Lines past it are not seen.
constexpr int resultCap = 65536;

// A report that cannot be opened reads as empty text, which leaves `readResult` with the child's
// end alone.
juce::String readCapped (const juce::File& file)
{
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return {};
    juce::MemoryBlock block;
    in.readIntoMemoryBlock (block, resultCap);
    // The block has no terminating zero, so its size must be passed along.
    return juce::String::fromUTF8 (static_cast<const char*> (block.getData()), (int) block.getSize());
}

// Starts in lower case because `afterInstall` puts "installed, but " in front.
juce::String doesNotLoad (const juce::String& why) { return "it does not load: " + why; }

juce::String inQuotes (const juce::String& name) { return "\"" + name + "\""; }

using Verdict = LoadCheck::Verdict;

/** The loader's words turned into what a person can act on: a library built for another
    system or processor says which (read from its header, since the loader may only say
    that it found no file), a missing library is named; otherwise quoted as they are. */
void explainLoader (LoadCheck::Result& result, const juce::String& said, const juce::File& module)
{
    // Asked before the loader's words are searched, so a foreign file gets its own verdict even
    // when those words would match a case below.
    const auto header = ModuleHeader::read (module);
    if (header.isForeign())
    {
        result.verdict = Verdict::foreignModule;
        result.facts.format = header.format;
        result.facts.system = header.system;
        result.facts.processor = header.processor;
        result.problem = doesNotLoad (header.sentence (module.getFileName()));
        return;
    }
    static const juce::String noFile (": cannot open shared object file");
    if (said.contains (noFile))
    {
        result.verdict = Verdict::libraryMissing;
        // Keeps what stands between the last ": " and the marker: "error while loading shared
        // libraries: libfoo.so.3: cannot open shared object file" gives "libfoo.so.3". With no ":
        // " before the name, the whole text is kept.
        result.facts.library = said.upToFirstOccurrenceOf (noFile, false, false).fromLastOccurrenceOf (": ", false, false);
        result.problem = doesNotLoad (result.facts.library + " is missing.");
        return;
    }
    // Windows' 126 means that the module or something it depends on was not found. `run` has
    // already seen the module itself, so a dependency is left; the code does not name it, and
    // `facts.library` stays empty.
    if (said.contains ("(error 126)"))
    {
        result.verdict = Verdict::libraryMissing;
        result.problem = doesNotLoad ("a library it needs is missing.");
        return;
    }
    const auto quoted = "(\"" + said + "\").";
    if (said.contains ("ELF") || said.contains ("file too short") || said.contains ("(error 193)"))
    {
        result.verdict = Verdict::notALibrary;
        result.problem = doesNotLoad (module.getFileName() + " is not a library for this system " + quoted);
        return;
    }
    result.verdict = Verdict::loaderRefused;
    // Drops the bracket in front and the bracket and full stop behind, keeping the quotation
    // marks: ("abc"). becomes "abc" before the new full stop is added.
    result.problem = doesNotLoad (quoted.substring (1, quoted.length() - 2) + ".");
}

/** A step of the probe's that failed, as the verdict and the sentence. */
void explainStep (LoadCheck::Result& result, const juce::String& what, const juce::String& said)
{
    // One row for each step name that has a verdict of its own. A new step in the probe needs a
    // row here, or it falls through to the end of this function.
    struct Step
    {
        const char* what;
        Verdict verdict;
        bool aClass;        // the detail names a class (quoted), else a function
        const char* before; // the sentence around the name
        const char* after;
    };
    // clang-format off
    static const Step steps[] = {
        { "entry-missing",         Verdict::entryMissing,             false, "it has no ",         " function." },
        { "entry",                 Verdict::entryFailed,              false, "its ",               " function failed." },
        { "factory-missing",       Verdict::factoryMissing,           false, "it has no ",         " function." },
        { "create",                Verdict::classNotCreated,          true,  "its plug-in ",       " could not be created." },
        { "initialize",            Verdict::classNotInitialized,      true,  "its plug-in ",       " failed to initialize." },
        { "controller-create",     Verdict::controllerNotCreated,     true,  "the controller of ", " could not be created." },
        { "controller-initialize", Verdict::controllerNotInitialized, true,  "the controller of ", " failed to initialize." },
        { "processor",             Verdict::noAudioProcessor,         true,  "its plug-in ",       " has no audio processor." },
    };
    // clang-format on
    for (const auto& step : steps)
        if (what == step.what)
        {
            // The detail is the bare name. "create" with the detail Dust sets `className` to Dust
            // and gives: it does not load: its plug-in "Dust" could not be created.
            result.verdict = step.verdict;
            (step.aClass ? result.facts.className : result.facts.function) = said;
            result.problem = doesNotLoad (step.before + (step.aClass ? inQuotes (said) : said) + step.after);
            return;
        }
    // A step without a row counts as a module that holds no plug-in. Its name and words remain in
    // `detail`, which the caller has filled already.
    result.verdict = Verdict::noPlugin;
    result.problem = LoadCheck::holdsNoPlugin;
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
        result.verdict = Verdict::moduleMissing;
        result.facts.file = relative;
        result.loads = false;
        result.problem = doesNotLoad (relative + " is missing.");
        result.detail = "no file " + module.getFullPathName();
        return result;
    }
    if (! settings.probe.existsAsFile())
    {
        // Nothing is known of the plug-in here, so `loads` keeps its default of true and `problem`
        // stays empty.
        result.verdict = Verdict::notChecked;
        result.facts.file = settings.probe.getFullPathName();
        result.detail = "its probe program " + settings.probe.getFullPathName() + " is missing";
        return result;
    }

    // The child writes to a unique name beside this one, and the destructor deletes that file, so
    // `written` must live until the report has been read.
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
    result.facts.file = module.getFileName();
    // Neither end says anything about the plug-in: `loads` stays true, and lines written before a
    // stop are ignored.
    if (end.kind == Kind::notStarted || end.kind == Kind::stopped)
    {
        result.verdict = end.kind == Kind::stopped ? Verdict::stopped : Verdict::notChecked;
        return result;
    }

    bool loaded = false;
    int effects = 0;
    for (const auto& line : juce::StringArray::fromLines (written))
    {
        // Only noted, not returned on, so a `failed` line further down still wins.
        if (line == "loaded")
            loaded = true;
        if (line.startsWith ("class "))
        {
            // The fields are category, subcategories and name: "Audio Module Class", "Fx" and
            // "Dust" become "Dust (Audio Module Class, Fx)". A field missing from a short line
            // reads as empty.
            const auto fields = juce::StringArray::fromTokens (line.substring (6), "\t", {});
            const auto category = fields[0];
            auto kinds = category;
            if (fields[1].isNotEmpty())
                kinds << ", " << fields[1];
            result.classes.add (fields[2] + " (" + kinds + ")");
            // Classes of other categories, such as edit controllers, are listed but do not make
            // the module a plug-in.
            if (category == "Audio Module Class")
                ++effects;
        }
        if (line.startsWith ("scanned "))
        {
            const auto fields = juce::StringArray::fromTokens (line.substring (8), "\t", {});
            result.made.add (fields[0] + ": " + fields[1] + " in, " + fields[2] + " out");
        }
        if (line.startsWith ("failed "))
        {
            // "failed create", a tab and "Dust" split into `what` = "create" and `said` = "Dust".
            // Without a tab, `said` is empty.
            const auto what = line.substring (7).upToFirstOccurrenceOf ("\t", false, false);
            auto said = line.fromFirstOccurrenceOf ("\t", false, false);
            // The loader names the module first; the person knows which one it is.
            said = said.replace (module.getFullPathName() + ": ", {});
            result.loads = false;
            // The child's end is kept behind the step, as in "create: Dust; the probe exited with
            // 1".
            result.detail = what + ": " + said + "; " + result.detail;
            if (what == "load")
                explainLoader (result, said, module);
            else
                explainStep (result, what, said);
            return result;
        }
    }

    // Once `loaded` was written, the child's end no longer changes the verdict; it is only told in
    // `detail`.
    if (loaded)
    {
        if (effects == 0)
        {
            result.verdict = Verdict::noPlugin;
            result.loads = false;
            result.problem = holdsNoPlugin;
        }
        return result;
    }

    // The child ended before it could report either way. An ordinary exit without a `loaded` or
    // `failed` line therefore counts as a crash too.
    result.loads = false;
    if (end.kind == Kind::timedOut)
    {
        // Still loading is not broken: a host that waits longer, or is not in a hurry, may
        // find it.
        result.verdict = Verdict::timedOut;
        const int seconds = juce::roundToInt (settings.timeLimitMs / 1000.0);
        result.facts.timeLimitSeconds = seconds;
        result.problem = "it did not finish loading within " + juce::String (seconds) + (seconds == 1 ? " second" : " seconds")
                         + "; it may still load in your DAW.";
    }
    else
    {
        result.verdict = Verdict::crashed;
        result.problem = crashed;
    }
    return result;
}

juce::String LoadCheck::afterInstall (const juce::String& name, const juce::String& version, const Result& result)
{
    // Meant for a result whose `loads` is false; otherwise `problem` is empty and the sentence
    // would stop after "but".
    return name + (version.isEmpty() ? "" : " " + version) + " installed, but " + result.problem;
}

juce::String LoadCheck::logLine (const juce::String& productId, const Result& result)
{
    if (! result.loads)
        return "check " + productId + ": " + result.problem + " (" + result.detail + ")";
    // An empty list here means not checked or stopped: a module that loaded without an audio class
    // has `loads` false and was handled above.
    if (result.classes.isEmpty())
        return "check " + productId + ": not checked (" + result.detail + ")";
    return "check " + productId + ": loads, " + juce::String (result.classes.size())
           + (result.classes.size() == 1 ? " class: " : " classes: ") + result.classes.joinIntoString ("; ")
           + (result.made.isEmpty() ? juce::String() : "; made " + result.made.joinIntoString (", "));
}
} // namespace install
