/*
 * Runs the plug-in load check against broken, hanging, untidy and working modules, and fixes what
 * it reports when called directly, through the program's --check, after an install and in the main
 * window. One table of broken bundles feeds two parameterised suites: the first writes a module's
 * bytes straight into an installed bundle, the second zips them into a package that a local
 * service hands to the window. A sentence that changes in the check therefore has to change in the
 * table, and both suites follow it. Folders and child environments come from a sandbox or window
 * world, which has to exist before a bundle is placed or a program started. Many tests end by
 * searching /proc, because a correct verdict is not enough if a process stays behind.
 */
#include <gtest/gtest.h>

#include "core/SupportLog.h"
#include "install/Installer.h"
#include "install/LoadCheck.h"
#include "products/InstalledRegistry.h"
#include "support/BuildPaths.h"
#include "support/Pixels.h"
#include "support/RealPlugin.h"
#include "support/Sandbox.h"
#include "support/TestSupport.h"
#include "support/WindowProbe.h"
#include "support/WindowWorld.h"
#include "support/ZipBuilder.h"
#include "text/JsonText.h"
#include "tools/dev-service/DevService.h"
#include "ui/main/MainComponent.h"
#include "ui/main/ProductCard.h"
#include "ui/style/Look.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace testsupport;

namespace
{
juce::File brokenModule (const char* target) { return juce::File (build::brokenModules).getChildFile (juce::String (target) + ".so"); }

/** A KV-Dust package at `zipFile` whose one module holds `moduleData`. */
std::string packageWithModule (const juce::MemoryBlock& moduleData, const juce::File& zipFile)
{
    ZipBuilder zip;
    zip.folder ("KV-Dust.vst3/").folder ("KV-Dust.vst3/Contents/").folder ("KV-Dust.vst3/Contents/x86_64-linux/");
    ZipBuilder::Entry module;
    module.name = "KV-Dust.vst3/Contents/x86_64-linux/KV-Dust.so";
    module.data = moduleData;
    // Octal 0100755 is a whole st_mode: 0100000 marks a regular file and 0755 gives its
    // permissions, so both travel in the zip entry.
    module.posixMode = 0100755;
    zip.add (module);
    return zip.writeTo (zipFile).getFullPathName().toStdString();
}

/** One of the test modules' bytes, read from the build. */
juce::MemoryBlock builtModule (const char* target)
{
    // The expectation is not fatal, since a function that returns a value cannot use ASSERT. A
    // module that was not built is reported by its target name and the caller goes on with an
    // empty block.
    juce::MemoryBlock data;
    EXPECT_TRUE (brokenModule (target).loadFileAsData (data)) << target;
    return data;
}

/** A file in place of a module that no loader takes: a note, or the header of a library
    for another processor or system, padded as a real one is. */
juce::MemoryBlock fakeModule (const juce::String& kind)
{
    juce::MemoryBlock data;
    if (kind == "text")
    {
        // The text is 34 bytes without its terminating zero, so the note comes to 8 * 34 = 272
        // bytes.
        for (int i = 0; i < 8; ++i)
            data.append ("This is not a library but a note.\n", 34);
        return data;
    }
    // The block starts zeroed, so the code below sets only the header fields that must differ from
    // zero, and what it leaves out reads as 0.
    data.setSize (4096, true);
    auto* p = static_cast<juce::uint8*> (data.getData());
    // Writes the low byte first, as both header formats here expect: 183 (0x00b7) becomes b7 00,
    // and 0x8664 becomes 64 86.
    auto put16 = [p] (size_t at, unsigned value)
    {
        p[at] = (juce::uint8) (value & 0xff);
        p[at + 1] = (juce::uint8) (value >> 8);
    };
    if (kind.startsWith ("elf-"))
    {
        // The fifth identity byte gives the ELF class, 2 for 64-bit and 1 for 32-bit. It has to
        // agree with the machine number at offset 18: "elf-aarch64" gets class 2 and machine 183,
        // "elf-i386" class 1 and machine 3.
        const bool wide = kind != "elf-i386";
        const juce::uint8 ident[] = { 0x7f, 'E', 'L', 'F', (juce::uint8) (wide ? 2 : 1), 1, 1, 0 };
        std::memcpy (p, ident, sizeof (ident));
        put16 (16, 3); // a shared object
        put16 (18, kind == "elf-aarch64" ? 183u : 3u);
        put16 (20, 1);
    }
    else
    {
        // Kinds other than "text" and those starting with "elf-" end here. A Windows file begins
        // with a DOS header whose field at 0x3c holds the offset of the PE header. One byte is
        // enough for 0x80, as the rest of the field is already zero. The signature takes four
        // bytes there, so the machine number follows at 0x84.
        p[0] = 'M';
        p[1] = 'Z';
        p[0x3c] = 0x80;
        std::memcpy (p + 0x80, "PE\0\0", 4);
        put16 (0x84, 0x8664);
    }
    return data;
}

/** A bundle of `name` in `vst3` whose module is a copy of `module`, or of `data`. */
juce::File placeBundle (const juce::File& vst3, const juce::String& name, const juce::File& module, const juce::MemoryBlock& data = {})
{
    // Non-empty `data` wins over `module`. An empty block falls through to the copy, so when
    // LoadCheckBroken::place passes no module file and its bytes could not be read, the failed
    // copy is reported instead of an empty library being tested.
    const auto bundle = vst3.getChildFile (name + ".vst3");
    const auto target = bundle.getChildFile ("Contents/x86_64-linux/" + name + ".so");
    EXPECT_TRUE (target.getParentDirectory().createDirectory());
    if (data.getSize() > 0)
        EXPECT_TRUE (target.replaceWithData (data.getData(), data.getSize()));
    else
        EXPECT_TRUE (module.copyFileTo (target)) << module.getFullPathName();
    return bundle;
}

/** Processes whose parent is this one, or whose command line names `path`. */
juce::StringArray processesOf (const juce::String& path)
{
    // A child that has ended but was not waited for still has its /proc entry with this process as
    // parent, so it is found as well. A process that goes away between the listing and the reads
    // gives empty strings and is not counted.
    juce::StringArray found;
    const auto self = juce::String ((int) getpid());
    for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
    {
        if (! entry.getFileName().containsOnly ("0123456789") || entry.getFileName() == self)
            continue;
        // The second field of stat is the command name in parentheses, which may itself hold
        // spaces and parentheses, so parsing starts after the last ")". From "4321 (a b) S 77 4321
        // ..." that leaves "S 77 4321 ...", and the word after the first space is the parent, 77.
        const auto stat = entry.getChildFile ("stat").loadFileAsString();
        const auto parent = stat.fromLastOccurrenceOf (")", false, false).trim().fromFirstOccurrenceOf (" ", false, false).upToFirstOccurrenceOf (" ", false, false);
        const auto commandLine = entry.getChildFile ("cmdline").loadFileAsString().replaceCharacter ('\0', ' ');
        // With an empty path only the parent decides. Without the isNotEmpty test an empty string
        // would be contained in each command line, and the whole system would be listed.
        if (parent == self || (path.isNotEmpty() && commandLine.contains (path)))
            found.add (entry.getFileName() + " " + commandLine);
    }
    return found;
}

// The default limit is tied to the table: the EntryHangs row expects "15 seconds" in its sentence,
// so changing defaultTimeLimitMs means changing that row too.
install::LoadCheck::Settings probeSettings (int timeLimitMs = install::LoadCheck::defaultTimeLimitMs)
{
    return { juce::File (build::vst3Probe), timeLimitMs };
}

using Verdict = install::LoadCheck::Verdict;

// One row of the table both suites run through. One of `module` and `fake` is set and the other is
// nullptr; moduleBytes looks at `module` first. `problem` starts in lower case because it
// continues a sentence, and the window test capitalises it to get the line on the card.
struct BrokenBundle
{
    const char* name;
    const char* module; // a broken test module's target, or nullptr for a fake one
    const char* fake;   // what the fake module is (fakeModule)
    Verdict verdict;
    const char* problem; // after "installed, but "
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in its messages;
// without it a failure would show the struct as raw bytes.
void PrintTo (const BrokenBundle& c, std::ostream* os) { *os << c.name; }

// Built and fake modules both leave here as bytes, so neither suite needs to know which kind a row
// holds: one writes them into a bundle, the other into a zip.
juce::MemoryBlock moduleBytes (const BrokenBundle& c)
{
    juce::MemoryBlock data;
    if (c.module == nullptr)
        return fakeModule (c.fake);
    EXPECT_TRUE (brokenModule (c.module).loadFileAsData (data));
    return data;
}

// clang-format off
const BrokenBundle brokenBundles[] = {
    { "NeedsAMissingLibrary",        "ruzaviz_module_needs_library",    nullptr, Verdict::libraryMissing,           "it does not load: libruzaviz-absent.so.3 is missing." },
    { "EntryAborts",                 "ruzaviz_module_aborts",           nullptr, Verdict::crashed,                  "it crashed while loading." },
    { "EntryHangs",                  "ruzaviz_module_hangs",            nullptr, Verdict::timedOut,                 "it did not finish loading within 15 seconds; it may still load in your DAW." },
    { "NoFactorySymbol",             "ruzaviz_module_no_factory",       nullptr, Verdict::factoryMissing,           "it does not load: it has no GetPluginFactory function." },
    { "FactoryWithoutClass",         "ruzaviz_module_no_class",         nullptr, Verdict::noPlugin,                 "it holds no plug-in." },
    { "ClassCannotBeCreated",        "ruzaviz_module_not_created",      nullptr, Verdict::classNotCreated,          "it does not load: its plug-in \"OSKEL Sample\" could not be created." },
    { "ControllerFailsToInitialize", "ruzaviz_module_controller_fails", nullptr, Verdict::controllerNotInitialized, "it does not load: the controller of \"OSKEL Sample\" failed to initialize." },
    { "TextFileAsModule",            nullptr, "text",        Verdict::notALibrary,   "it does not load: KV-Dust.so is not a library for this system (\"invalid ELF header\")." },
    { "ForAnotherProcessor",         nullptr, "elf-aarch64", Verdict::foreignModule, "it does not load: KV-Dust.so is built for 64-bit ARM (AArch64) processors, not for this computer's x86-64." },
    { "For32BitProcessors",          nullptr, "elf-i386",    Verdict::foreignModule, "it does not load: KV-Dust.so is built for 32-bit x86 processors, not for this computer's x86-64." },
    { "AWindowsLibrary",             nullptr, "pe-x86-64",   Verdict::foreignModule, "it does not load: KV-Dust.so is a Windows library (x86-64), not one for Linux." },
};
// clang-format on

class LoadCheckBroken : public ::testing::TestWithParam<BrokenBundle>
{
protected:
    // The bundle is always named KV-Dust, whatever the row, because several expected sentences
    // name KV-Dust.so.
    juce::File place() const { return placeBundle (sandbox.vst3, "KV-Dust", {}, moduleBytes (GetParam())); }

    Sandbox sandbox;
};
} // namespace

// Calls the check directly and compares the verdict as well as the sentence, since two verdicts
// could share similar words. The version given to afterInstall is only text for the sentence: the
// EntryAborts row gives "KV-Dust 2.0.1 installed, but it crashed while loading."
TEST_P (LoadCheckBroken, GivesItsMessageInThisProcessAndLeavesNoChild)
{
    const auto bundle = place();
    const auto result = install::LoadCheck (probeSettings()).run (bundle);

    EXPECT_FALSE (result.loads);
    EXPECT_EQ (result.verdict, GetParam().verdict);
    EXPECT_EQ (result.problem, juce::String (GetParam().problem)) << result.detail;
    EXPECT_EQ (install::LoadCheck::afterInstall ("KV-Dust", "2.0.1", result), "KV-Dust 2.0.1 installed, but " + juce::String (GetParam().problem));
    EXPECT_TRUE (processesOf (bundle.getFullPathName()).isEmpty()) << processesOf (bundle.getFullPathName()).joinIntoString ("\n");
}

// The same rows through the built program, where a module that aborts or hangs must not take the
// program with it: it has to end by itself with exit code 1 and a single line on its standard
// output.
TEST_P (LoadCheckBroken, TheProgramSaysSoAndEndsNormally)
{
    const auto bundle = place();
    // The 60 seconds leave room for the EntryHangs row, whose check gives up after 15 seconds. The
    // check's own limit must end that run, not this one.
    const auto said = runProcess ({ build::executable, "--check", "KV-Dust" }, sandbox.environment(), 60000);

    ASSERT_TRUE (said.finished);
    EXPECT_EQ (said.exitCode, 1) << said.err;
    EXPECT_EQ (said.out, "FAILED KV-Dust is installed, but " + std::string (GetParam().problem) + "\n");
    EXPECT_TRUE (processesOf (bundle.getFullPathName()).isEmpty()) << processesOf (bundle.getFullPathName()).joinIntoString ("\n");
    // The line was written by the other process but is looked up through this process's
    // SupportLog, so the sandbox's environment has to lead both to the same file. The log uses the
    // product id "kv-dust", not the bundle's name.
    EXPECT_TRUE (core::SupportLog::file().loadFileAsString().contains ("check kv-dust: " + juce::String (GetParam().problem)));
}

// The row's name becomes the end of the test's name, as in
// Table/LoadCheckBroken.TheProgramSaysSoAndEndsNormally/EntryAborts. GoogleTest accepts only
// letters, digits and underscores there and needs the names to be unique, which binds new rows
// too.
INSTANTIATE_TEST_SUITE_P (Table, LoadCheckBroken, ::testing::ValuesIn (brokenBundles),
                          [] (const auto& tested)
                          { return std::string (tested.param.name); });

TEST (LoadCheck, TheRealThirdPartyBundleLoadsAndItsClassesAreLogged)
{
    Sandbox s;
    ASSERT_TRUE (copyRealPlugin (s.vst3, "KV-Dust")) << "scripts/install-deps fetches the real plug-in";
    // Processor and controller share one name and are told apart by their category, so the name
    // appears twice. The one string is compared with the result, the program's output and the log;
    // being a plain C string, it must be wrapped before it can be joined to a literal.
    const auto classes = "ZaMaximX2 (Audio Module Class, Fx|Dynamics|Stereo); ZaMaximX2 (Component Controller Class, Fx|Dynamics|Stereo)";

    const auto result = install::LoadCheck (probeSettings()).run (s.vst3.getChildFile ("KV-Dust.vst3"));
    EXPECT_TRUE (result.loads) << result.problem << " " << result.detail;
    EXPECT_EQ (result.classes.joinIntoString ("; "), classes);

    const auto said = runProcess ({ build::executable, "--check", "KV-Dust" }, s.environment(), 60000);
    EXPECT_EQ (said.exitCode, 0) << said.err;
    EXPECT_EQ (said.out, "OK " + std::string (classes) + "\n");
    EXPECT_TRUE (core::SupportLog::file().loadFileAsString().contains ("check kv-dust: loads, 2 classes: " + juce::String (classes)));
    // Searches for the whole plug-in folder, so a leftover process that names a path below it is
    // found too.
    EXPECT_TRUE (processesOf (s.vst3.getFullPathName()).isEmpty());
}

TEST (LoadCheck, ABundleWithoutItsModuleOrNotInstalledIsSaidSo)
{
    Sandbox s;
    // With only a Windows folder inside, the bundle exists but has no module for this system. That
    // has to give a different answer from KV-Glue below, which was not placed at all.
    ASSERT_TRUE (s.vst3.getChildFile ("KV-Dust.vst3/Contents/x86_64-win").createDirectory());
    const auto result = install::LoadCheck (probeSettings()).run (s.vst3.getChildFile ("KV-Dust.vst3"));
    EXPECT_FALSE (result.loads);
    EXPECT_EQ (result.problem, "it does not load: Contents/x86_64-linux/KV-Dust.so is missing.");

    const auto said = runProcess ({ build::executable, "--check", "KV-Glue" }, s.environment(), 60000);
    EXPECT_EQ (said.exitCode, 1);
    EXPECT_EQ (said.out, "FAILED KV-Glue is not installed.\n");
}

TEST (LoadCheck, AStoppedCheckEndsItsChildAtOnceAndSaysNothingAgainstThePlugin)
{
    Sandbox s;
    const auto bundle = placeBundle (s.vst3, "KV-Dust", brokenModule ("ruzaviz_module_leaves_and_hangs"));
    // A limit far beyond the stop: a check that ignored the stop would end as timed out.
    std::atomic<int> asked { 0 };
    // The check asks this function again and again while it runs: the first 20 answers are no, the
    // 21st is yes.
    const auto result = install::LoadCheck (probeSettings (120000)).run (bundle, [&]
                                                                         { return ++asked > 20; });
    // A stopped check counts as loading, as nothing was learned against the plug-in. A check that
    // times out reports `loads` as false, as the EntryHangs row shows, so callers need the verdict
    // to tell a stop from a pass.
    EXPECT_TRUE (result.loads);
    EXPECT_EQ (result.verdict, Verdict::stopped);
    EXPECT_EQ (result.detail, "the check was stopped");
    EXPECT_TRUE (processesOf (bundle.getFullPathName()).isEmpty()) << processesOf (bundle.getFullPathName()).joinIntoString ("\n");
}

TEST (LoadCheck, TheTimeLimitEndsWhatThePluginStartedInASessionOfItsOwn)
{
    Sandbox s;
    const auto bundle = placeBundle (s.vst3, "KV-Dust", brokenModule ("ruzaviz_module_leaves_and_hangs"));
    // 1000 ms has to arrive as 1 in the facts and as "1 second" in the sentence, where the table's
    // 15 takes the plural. The module is the one from the stop test, so here the limit alone ends
    // it.
    const auto result = install::LoadCheck (probeSettings (1000)).run (bundle);
    EXPECT_EQ (result.verdict, Verdict::timedOut);
    EXPECT_EQ (result.facts.timeLimitSeconds, 1);
    EXPECT_EQ (result.problem, "it did not finish loading within 1 second; it may still load in your DAW.");
    EXPECT_TRUE (processesOf (bundle.getFullPathName()).isEmpty()) << processesOf (bundle.getFullPathName()).joinIntoString ("\n");
}

// Cleaning up must not depend on failure: this module loads, and what it started has to be gone
// all the same. A process in its own session need not be a child of this one, so the search by
// bundle path matters here. The second half repeats it with the check running inside the program.
TEST (LoadCheck, AProcessThePluginLeavesInASessionOfItsOwnEndsWithTheCheck)
{
    Sandbox s;
    const auto bundle = placeBundle (s.vst3, "KV-Dust", brokenModule ("ruzaviz_module_leaves_session"));
    const auto result = install::LoadCheck (probeSettings()).run (bundle);
    EXPECT_EQ (result.verdict, Verdict::loads) << result.problem << " " << result.detail;
    EXPECT_TRUE (processesOf (bundle.getFullPathName()).isEmpty()) << processesOf (bundle.getFullPathName()).joinIntoString ("\n");

    const auto said = runProcess ({ build::executable, "--check", "KV-Dust" }, s.environment(), 60000);
    EXPECT_EQ (said.exitCode, 0) << said.err;
    EXPECT_EQ (said.out, "OK OSKEL Sample (Audio Module Class, Fx)\n");
    EXPECT_TRUE (processesOf (bundle.getFullPathName()).isEmpty()) << processesOf (bundle.getFullPathName()).joinIntoString ("\n");
}

TEST (LoadCheck, ThePluginGetsOnlyTheStandardStreamsAndAHostsEnvironment)
{
    Sandbox s;
    const auto bundle = placeBundle (s.vst3, "KV-Dust", brokenModule ("ruzaviz_module_lists_descriptors"));
    // Descriptors of the kinds the app holds, none of them marked to close on a start.
    int pair[2] = { -1, -1 };
    ASSERT_EQ (socketpair (AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const int file = open (s.temp.file ("held").getFullPathName().toRawUTF8(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE (file, 0);
    // Stands for a setting of the app's own. It is not among the names allowed below, so a plug-in
    // that inherited this environment unfiltered would fail the test.
    const ScopedEnv secret ("RUZAVIZ_NOT_FOR_PLUGINS", "1");

    const auto result = install::LoadCheck (probeSettings()).run (bundle);
    // These stay open until run has returned. Closed any earlier, there would be nothing to
    // inherit and the test would prove nothing.
    close (pair[0]);
    close (pair[1]);
    close (file);
    EXPECT_EQ (result.verdict, Verdict::loads) << result.problem << " " << result.detail;

    // The module leaves its list beside itself, in the bundle. trimEnd matters: fromLines turns a
    // final line break into an empty entry, which would land among the names and fail the allowed
    // list.
    const auto seen = juce::StringArray::fromLines (bundle.getChildFile ("Contents/x86_64-linux/KV-Dust.so.seen").loadFileAsString().trimEnd());
    juce::StringArray descriptors, names;
    // Sorts by the first word and drops it: "fd 0 /dev/null" goes to the descriptors as "0
    // /dev/null", and "env HOME=/x" to the names as "HOME=/x".
    for (const auto& line : seen)
        (line.startsWith ("fd ") ? descriptors : names).add (line.fromFirstOccurrenceOf (" ", false, false));
    // Beside the standard streams only the probe's own result file, which the probe opens
    // before the plug-in's code runs.
    ASSERT_GE (descriptors.size(), 3);
    // Reads three strings from the start of the array, which the size assertion before it makes
    // possible. The numbers are compared too, so the list has to begin with 0, 1 and 2 in that
    // order.
    EXPECT_EQ (juce::StringArray (descriptors.begin(), 3).joinIntoString ("; "), "0 /dev/null; 1 /dev/null; 2 /dev/null");
    for (int i = 3; i < descriptors.size(); ++i)
        EXPECT_TRUE (descriptors[i].contains ("OSKEL-Ruzaviz-check")) << descriptors[i];
    const juce::StringArray allowed { "HOME", "PATH", "LANG", "LANGUAGE", "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR", "XDG_SESSION_TYPE" };
    // The allowed list only limits what may be there, and an empty environment would satisfy it,
    // so HOME and PATH are also required.
    bool hasHome = false, hasPath = false;
    for (const auto& entry : names)
    {
        const auto name = entry.upToFirstOccurrenceOf ("=", false, false);
        EXPECT_TRUE (allowed.contains (name) || name.startsWith ("LC_")) << entry;
        hasHome = hasHome || name == "HOME";
        hasPath = hasPath || name == "PATH";
    }
    EXPECT_TRUE (hasHome && hasPath) << names.joinIntoString ("\n");
}

// A missing probe says nothing about the plug-in, so `loads` stays true and the verdict is
// notChecked. Code that looks at `loads` alone would take this for a pass; the next test shows the
// program treating the same case as a failure.
TEST (LoadCheck, WithoutItsProbeTheCheckDoesNotRunAndSaysWhichFileIsMissing)
{
    Sandbox s;
    const auto bundle = placeBundle (s.vst3, "KV-Dust", juce::File (build::sampleModule));
    const auto probe = s.temp.file ("no-probe-here");
    const auto result = install::LoadCheck ({ probe, 10000 }).run (bundle);
    EXPECT_TRUE (result.loads);
    EXPECT_EQ (result.verdict, Verdict::notChecked);
    EXPECT_TRUE (result.classes.isEmpty());
    EXPECT_EQ (result.facts.file, probe.getFullPathName());
    EXPECT_EQ (result.detail, "its probe program " + probe.getFullPathName() + " is missing");
}

TEST (LoadCheck, TheProgramWithoutItsProbeNamesTheFileItLookedFor)
{
    Sandbox s;
    // The module is a good one, so the failure below can come only from the missing probe.
    placeBundle (s.vst3, "KV-Dust", juce::File (build::sampleModule));
    // A copy of the program alone: the probe it looks for beside itself is not there.
    const auto alone = s.temp.file ("alone/ruzaviz");
    ASSERT_TRUE (alone.getParentDirectory().createDirectory());
    ASSERT_TRUE (juce::File (build::executable).copyFileTo (alone));
    ASSERT_TRUE (alone.setExecutePermission (true));

    const auto said = runProcess ({ alone.getFullPathName().toStdString(), "--check", "KV-Dust" }, s.environment(), 60000);
    EXPECT_EQ (said.exitCode, 1) << said.err;
    // The program has to look beside its own file, not in the build folder, so the expected path
    // is worked out from the copy.
    EXPECT_EQ (said.out, "FAILED The load check could not run: its probe program " + alone.getSiblingFile ("ruzaviz-vst3-probe").getFullPathName().toStdString() + " is missing.\n");
}

namespace
{
// The service's packages go into the sandbox's temporary folder, so the sandbox must be built
// before the options are.
devservice::Options packagesIn (const Sandbox& s)
{
    devservice::Options options;
    options.packageFolder = s.temp.file ("service").getFullPathName().toStdString();
    return options;
}

/** The install worker against the stand-in service, with the load check's probe chosen. */
struct CheckedInstall
{
    explicit CheckedInstall (install::LoadCheck::Settings settings) : installer (startService(), {}, std::move (settings)) {}

    // Runs while `installer` is being initialised, because the installer needs the service's
    // address and that is read once the service has started. A start that returns 0 counts as
    // failed.
    juce::String startService()
    {
        EXPECT_NE (service.start(), 0);
        return service.baseUrl();
    }

    // Turns the installer's callback into a plain call. The result says only that the callback
    // came within 60 seconds; whether the install worked is in `succeeded`, so tests check both.
    // `id` must be a known product, as the lookup is dereferenced. Use an instance for one run:
    // `done` is not cleared, and a second wait would end at once.
    bool run (const juce::String& id)
    {
        const auto credential = jsontext::parse (service.makeLicenseText (devservice::Account {}));
        installer.start (*products::findProduct (id), credential, {}, [this] (bool ok, const juce::String& text)
                         {
                             done = true;
                             succeeded = ok;
                             message = text; });
        return pumpUntil ([this]
                          { return done; },
                          60000);
    }

    // The version the service offers, which an install should report and record; empty for an id
    // it does not have.
    std::string version (const std::string& id) const
    {
        for (auto& p : service.products())
            if (p.id == id)
                return p.version;
        return {};
    }

    // The order of these three counts. Members are built as declared: the service's options need
    // the sandbox, and the installer's first argument starts the service. They are destroyed in
    // reverse, so the installer goes before the service it talks to.
    Sandbox sandbox;
    devservice::DevService service { packagesIn (sandbox) };
    install::Installer installer;
    bool done = false, succeeded = false;
    juce::String message;
};
} // namespace

TEST (LoadCheckAfterInstall, ASamplePackagePassesQuietlyAndItsClassIsLogged)
{
    CheckedInstall install (probeSettings());
    ASSERT_TRUE (install.run ("kv-dust"));
    EXPECT_TRUE (install.succeeded) << install.message;
    // On success the message is the bare version. The check's result goes to the log, where a
    // single class is written as "1 class".
    EXPECT_EQ (install.message, juce::String (install.version ("kv-dust")));
    EXPECT_TRUE (core::SupportLog::file().loadFileAsString().contains ("check kv-dust: loads, 1 class: OSKEL Sample (Audio Module Class, Fx)"));
}

TEST (LoadCheckAfterInstall, ABundleThatDoesNotLoadIsASuccessfulInstall)
{
    CheckedInstall install (probeSettings());
    // Replaces the package before the install asks for it; done after run, the service's own
    // sample would have been installed.
    install.service.servePackageFile ("kv-dust", packageWithModule (builtModule ("ruzaviz_module_aborts"), install.sandbox.temp.file ("aborts.zip")));

    ASSERT_TRUE (install.run ("kv-dust"));
    const auto version = juce::String (install.version ("kv-dust"));
    // The check is ours: the install itself placed the files and recorded the version.
    EXPECT_TRUE (install.succeeded);
    EXPECT_EQ (install.message, version);
    EXPECT_TRUE (core::SupportLog::file().loadFileAsString().contains ("check kv-dust: "));
    EXPECT_TRUE (install.sandbox.vst3.getChildFile ("KV-Dust.vst3/Contents/x86_64-linux/KV-Dust.so").existsAsFile());
    EXPECT_EQ (products::installedVersion ("kv-dust"), version);
    // The empty path limits the search to this process's own children, such as a probe that was
    // not waited for.
    EXPECT_TRUE (processesOf ({}).isEmpty()) << processesOf ({}).joinIntoString ("\n");
}

namespace
{
/** A test world's window, drawn with the program's look. */
template <typename Base>
class WindowTest : public Base
{
protected:
    WindowTest() { juce::LookAndFeel::setDefaultLookAndFeel (&look); }
    ~WindowTest() override
    {
        // The window goes first, while the look it draws with is still the default. Then the
        // default is cleared, before `look` itself is destroyed, so that no pointer to it remains.
        window.reset();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    // Declared first and so destroyed last of the three. `world` has to come before `window`,
    // whose initialiser calls it.
    Look look;
    WindowWorld world;
    std::unique_ptr<MainComponent> window = world.makeWindow();
};

/** The window's install of a package whose module is broken, drawn at scale 2 as the
    snapshot mode draws it. With RUZAVIZ_TEST_PICTURES set, the pictures are kept there. */
class LoadCheckWindow : public WindowTest<::testing::TestWithParam<BrokenBundle>>
{
protected:
    std::string brokenPackage() const { return packageWithModule (moduleBytes (GetParam()), world.temp.file ("broken.zip")); }
};
} // namespace

TEST_P (LoadCheckWindow, TheInstallSucceedsAndTheCardSaysItDoesNotLoad)
{
    ASSERT_TRUE (world.waitForStartRequests (*window));
    ASSERT_TRUE (world.logIn (*window));
    world.service.servePackageFile ("kv-dust", brokenPackage());
    std::string version;
    for (auto& p : world.service.products())
        if (p.id == "kv-dust")
            version = p.version;

    window->productModel().enqueue ("kv-dust");
    // This must hold straight after enqueue. Otherwise the wait below, for "not installing", would
    // be over at once and the checks would run before the install had begun.
    ASSERT_TRUE (window->isInstalling());
    ASSERT_TRUE (pumpUntil ([&]
                            { return ! window->isInstalling(); },
                            60000));

    // The success sentence, and what the check found after it.
    EXPECT_EQ (probe (*window).statusMessage(),
               "KV-Dust " + juce::String (version) + " installed. Rescan plug-ins in your DAW. But " + GetParam().problem);
    EXPECT_FALSE (probe (*window).statusIsError());
    EXPECT_EQ (products::installedVersion ("kv-dust"), juce::String (version));
    // The pointer is used again after both refreshes below, so the test also relies on refresh
    // keeping the row's card object.
    auto* card = probe (*window).findRow ("kv-dust");
    ASSERT_NE (card, nullptr);
    EXPECT_EQ (card->button (ProductCard::Control::main).getButtonText(), "Reinstall");
    EXPECT_EQ (card->status(), "Installed " + juce::String (version));
    const juce::String problem (GetParam().problem);
    // The card shows the problem as a sentence of its own: "it crashed while loading." becomes "It
    // crashed while loading."
    EXPECT_EQ (card->jobLine(), problem.substring (0, 1).toUpperCase() + problem.substring (1));
    EXPECT_TRUE (processesOf (world.vst3.getFullPathName()).isEmpty());

    // The verdict stays through refreshes and goes with a change of the bundle.
    window->refresh();
    EXPECT_TRUE (card->jobLine().isNotEmpty());

    const auto picture = window->createComponentSnapshot (window->getLocalBounds(), true, 2.0f);
    const auto kept = juce::SystemStats::getEnvironmentVariable ("RUZAVIZ_TEST_PICTURES", {});
    if (kept.isNotEmpty())
    {
        const auto file = juce::File (kept).getChildFile ("load-check-" + juce::String (GetParam().name) + ".png");
        file.getParentDirectory().createDirectory();
        // A JUCE FileOutputStream appends to a file that exists, so a picture from an earlier run
        // is removed first.
        file.deleteFile();
        juce::FileOutputStream out (file);
        EXPECT_TRUE (out.openedOk() && juce::PNGImageFormat().writeImageToStream (picture, out));
    }

    // Only the recorded version changes here, while the module on disk stays the same. That alone
    // has to make the card drop the old verdict.
    products::recordInstalledVersion ("kv-dust", "0.0.1");
    window->refresh();
    EXPECT_TRUE (card->jobLine().isEmpty());
}

INSTANTIATE_TEST_SUITE_P (Table, LoadCheckWindow, ::testing::ValuesIn (brokenBundles),
                          [] (const auto& tested)
                          { return std::string (tested.param.name); });

namespace
{
/** The window logged in, serving a package whose module writes down what it was given. */
using LoadCheckFromTheWindow = WindowTest<::testing::Test>;
} // namespace

TEST_F (LoadCheckFromTheWindow, HandsThePluginNoneOfTheWindowsConnectionsOrSettings)
{
    ASSERT_TRUE (world.waitForStartRequests (*window));
    ASSERT_TRUE (world.logIn (*window));
    world.service.servePackageFile ("kv-dust", packageWithModule (builtModule ("ruzaviz_module_lists_descriptors"), world.temp.file ("listing.zip")));

    window->productModel().enqueue ("kv-dust");
    ASSERT_TRUE (pumpUntil ([&]
                            { return ! window->isInstalling(); },
                            60000));
    EXPECT_FALSE (probe (*window).statusIsError()) << probe (*window).statusMessage();

    const auto seen = world.vst3.getChildFile ("KV-Dust.vst3/Contents/x86_64-linux/KV-Dust.so.seen").loadFileAsString();
    // The checks that follow are mostly about what must be absent, and an empty or missing list
    // would pass them.
    ASSERT_TRUE (seen.isNotEmpty());
    // The window holds connections to the service and the framework's own sockets by now.
    EXPECT_FALSE (seen.contains ("socket:")) << seen;
    EXPECT_FALSE (seen.contains ("env OSKEL_")) << seen;
    for (const auto& line : juce::StringArray::fromLines (seen))
    {
        // Lines that do not describe a descriptor are let through, as the environment is covered
        // by the check above. A descriptor may lead only to /dev/null or to a path holding the
        // probe's result name.
        const bool allowed = ! line.startsWith ("fd ") || line.endsWith ("/dev/null") || line.contains ("OSKEL-Ruzaviz-check");
        EXPECT_TRUE (allowed) << line;
    }
}

// "Install all" goes on past a module that does not load: every owned product is
// installed in row order with its version recorded, and the last status line says which
// of them do not load.
TEST (LoadCheckInstallAll, AFirstModuleThatDoesNotLoadStopsNothing)
{
    Look look;
    juce::LookAndFeel::setDefaultLookAndFeel (&look);
    {
        // The inner block destroys the window and its world before the default look is cleared and
        // `look` goes out of scope.
        WindowWorld world;
        auto window = world.makeWindow();
        ASSERT_TRUE (world.waitForStartRequests (*window));
        devservice::Account account;
        account.products = { "kv-dust", "kv-5l", "kv-glue", "kv-sibyl" };
        ASSERT_TRUE (world.logIn (*window, account));

        world.service.servePackageFile ("kv-dust", packageWithModule (builtModule ("ruzaviz_module_aborts"), world.temp.file ("aborts.zip")));

        window->clickInstallAll();
        // Waits for the queue as well as the current install, so an idle moment between two
        // products does not end the wait early.
        ASSERT_TRUE (pumpUntil ([&]
                                { return ! window->isInstalling() && window->productModel().queued().isEmpty(); },
                                120000));

        std::vector<std::string> order;
        // The service's record of downloads shows the real order of work: each request names its
        // product in the body, and a product skipped after the first failure would be missing from
        // the list.
        for (auto& r : world.service.requests())
            if (r.path == "/v1/download")
                order.push_back (jsontext::parse (r.body)["product"].toString().toStdString());
        EXPECT_EQ (order, (std::vector<std::string> { "kv-dust", "kv-5l", "kv-glue", "kv-sibyl" }));
        juce::String sibyl;
        for (auto& p : world.service.products())
        {
            // The service may offer products this account does not own; those are passed over, as
            // nothing should have installed them.
            if (std::find (account.products.begin(), account.products.end(), p.id) != account.products.end())
            {
                EXPECT_EQ (products::installedVersion (p.id), juce::String (p.version)) << p.id;
            }
            if (p.id == "kv-sibyl")
                sibyl = p.version;
        }
        // The last product's own sentence comes first, then the total. KV-Dust is among the 4
        // installed, because its files were placed and only its check failed.
        EXPECT_EQ (probe (*window).statusMessage(), "KV-Sibyl " + sibyl + " installed. Rescan plug-ins in your DAW. 4 installed; KV-Dust does not load.");
        EXPECT_FALSE (probe (*window).statusIsError());
        EXPECT_EQ (probe (*window).findRow ("kv-dust")->jobLine(), "It crashed while loading.");
        EXPECT_TRUE (probe (*window).findRow ("kv-5l")->jobLine().isEmpty());
    }
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}
