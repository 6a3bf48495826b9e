#include <gtest/gtest.h>

#include "digest/FileDigest.h"
#include "support/BuildPaths.h"
#include "support/Sandbox.h"
#include "support/StartedProcess.h"
#include "text/JsonText.h"
#include "update/Updater.h"

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace testsupport;

namespace
{
/** The real setup programs of `scripts/dist`, run in a sandbox whose HOME they install into. */
struct SetupProgramTest : ::testing::Test
{
    Sandbox sandbox;

    juce::StringArray environment() const
    {
        auto env = sandbox.environment();
        // Only loopback, and no display: the framework's fallback, ":0", may be another test's.
        env.addArray ({ "OSKEL_API=http://127.0.0.1:9", "OSKEL_SITE=http://127.0.0.1:9", "OSKEL_DIRADOZ_MANIFEST=",
                        "DISPLAY=:no-display", "PATH=/usr/bin:/bin" });
        return env;
    }

    ProcessResult runSetup (const SetupRelease& release, const juce::StringArray& switches = {})
    {
        juce::StringArray argv { release.program.getFullPathName() };
        argv.addArray (switches);
        return runProcess (argv, environment(), 180000, sandbox.temp.folder);
    }

    juce::File local (const juce::String& path) const { return sandbox.home.getChildFile (path); }

    /** The home folder's tree without the caches that programs started there may write. */
    juce::String homeTree() const
    {
        juce::StringArray tree;
        for (auto& path : treeOf (sandbox.home))
            // The caches and the support log of the programs the test started are theirs.
            if (! path.startsWith (".cache") && ! path.startsWith (".local/state"))
                tree.add (path);
        return tree.joinIntoString ("|");
    }
    juce::File program() const { return local (".local/bin/ruzaviz"); }

    /** What an installed program says with "--version". */
    static juce::String versionOf (const juce::File& installed)
    {
        auto result = runProcess ({ installed.getFullPathName(), "--version" }, { "DISPLAY=:no-display" }, 60000);
        return result.finished && result.exitCode == 0 ? juce::String (result.out).trim() : juce::String ("(none)");
    }

    static juce::String runningExecutable (pid_t pid)
    {
        char target[4096] = {};
        auto n = ::readlink (("/proc/" + juce::String (pid) + "/exe").toRawUTF8(), target, sizeof (target) - 1);
        return n > 0 ? juce::String::fromUTF8 (target, (int) n) : juce::String();
    }

    /** What a fresh install in the default place leaves in the home folder. */
    static juce::StringArray defaultInstallTree()
    {
        return { ".local", ".local/bin", ".local/bin/ruzaviz", ".local/bin/ruzaviz-vst3-probe", ".local/share", ".local/share/OSKEL AUDIO",
                 ".local/share/OSKEL AUDIO/ruzaviz-setup.txt", ".local/share/applications",
                 ".local/share/applications/ruzaviz.desktop", ".local/share/icons", ".local/share/icons/hicolor",
                 ".local/share/icons/hicolor/256x256", ".local/share/icons/hicolor/256x256/apps",
                 ".local/share/icons/hicolor/256x256/apps/ruzaviz.png" };
    }
};
} // namespace

TEST_F (SetupProgramTest, TheManifestDescribesTheFileWritten)
{
    for (auto& release : { currentSetup(), nextSetup() })
    {
        auto manifest = jsontext::parse (release.manifest.loadFileAsString());
        EXPECT_EQ (manifest["version"].toString(), release.version);
        EXPECT_EQ (manifest["url"].toString(), "http://127.0.0.1/downloads/OSKEL%20AUDIO%20Ruzaviz%20Setup%20" + release.version + ".run");
        EXPECT_EQ ((juce::int64) manifest["size"], release.program.getSize());
        EXPECT_EQ (manifest["sha256"].toString(), digest::sha256OfFile (release.program));
    }
}

TEST_F (SetupProgramTest, AFreshInstallPlacesTheProgramItsMenuEntryAndIconAndSaysWhere)
{
    auto result = runSetup (currentSetup());
    ASSERT_TRUE (result.finished);
    EXPECT_EQ (result.exitCode, 0) << result.err;
    EXPECT_NE (result.out.find ("Installed OSKEL AUDIO Ruzaviz " + currentSetup().version.toStdString() + ":"), std::string::npos) << result.out;
    EXPECT_NE (result.out.find (program().getFullPathName().toStdString()), std::string::npos) << result.out;

    EXPECT_EQ (homeTree(), defaultInstallTree().joinIntoString ("|"));
    EXPECT_TRUE (treeOf (sandbox.tmp).isEmpty()) << "the unpacked archive is gone: " << treeOf (sandbox.tmp).joinIntoString (", ");
    EXPECT_EQ (versionOf (program()), currentSetup().version);

    auto entry = local (".local/share/applications/ruzaviz.desktop").loadFileAsString();
    EXPECT_TRUE (entry.contains ("\nExec=\"" + program().getFullPathName() + "\"\n")) << entry;
    EXPECT_TRUE (entry.contains ("\nIcon=" + local (".local/share/icons/hicolor/256x256/apps/ruzaviz.png").getFullPathName() + "\n")) << entry;
    EXPECT_EQ (::access (program().getFullPathName().toRawUTF8(), X_OK), 0);

    // The installed program finds its load check's probe beside it.
    const auto module = sandbox.vst3.getChildFile ("KV-Dust.vst3/Contents/x86_64-linux/KV-Dust.so");
    ASSERT_TRUE (module.getParentDirectory().createDirectory());
    ASSERT_TRUE (juce::File (testsupport::build::sampleModule).copyFileTo (module));
    auto checked = runProcess ({ program().getFullPathName(), "--check", "KV-Dust" }, sandbox.environment());
    EXPECT_EQ (checked.out, "OK OSKEL Sample (Audio Module Class, Fx)\n") << checked.err;
}

TEST_F (SetupProgramTest, TheUnattendedSwitchesInstallWithoutAWordOfItsOwn)
{
    auto result = runSetup (currentSetup(), { "/SILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/CLOSEAPPLICATIONS" });
    ASSERT_TRUE (result.finished);
    EXPECT_EQ (result.exitCode, 0) << result.err;
    EXPECT_EQ (result.out.find ("Installed"), std::string::npos) << result.out;
    EXPECT_EQ (result.err.find ("setup:"), std::string::npos) << result.err;
    EXPECT_EQ (homeTree(), defaultInstallTree().joinIntoString ("|"));
}

struct UpgradeCase
{
    const char* label;
    bool closeApplications;
};

class UpgradeOverARunningCopy : public SetupProgramTest, public ::testing::WithParamInterface<UpgradeCase>
{
};

TEST_P (UpgradeOverARunningCopy, ReplacesItByRenameWaitingForItOnlyWhenAsked)
{
    ASSERT_EQ (runSetup (currentSetup(), { "/SILENT" }).exitCode, 0);

    // The installed program itself, running: a snapshot ends by itself after 4.5 s,
    // one that installs first after a minute.
    const auto picture = sandbox.temp.file ("running.png");
    auto env = environment();
    if (! GetParam().closeApplications)
        env.add ("OSKEL_AUTOINSTALL=1");
    StartedProcess running ({ program().getFullPathName(), "--snapshot", picture.getFullPathName() }, env);
    ASSERT_TRUE (running.started());
    ASSERT_TRUE (pumpUntil ([&]
                            { return runningExecutable (running.processId()) == program().getFullPathName(); }));

    juce::StringArray switches { "/SILENT", "/SUPPRESSMSGBOXES", "/NORESTART" };
    if (GetParam().closeApplications)
        switches.add ("/CLOSEAPPLICATIONS");
    auto result = runSetup (nextSetup(), switches);
    ASSERT_TRUE (result.finished);
    EXPECT_EQ (result.exitCode, 0) << result.err;
    EXPECT_EQ (versionOf (program()), nextSetup().version);
    EXPECT_EQ (homeTree(), defaultInstallTree().joinIntoString ("|")) << "no copy is left beside the program";

    if (GetParam().closeApplications)
    {
        EXPECT_FALSE (running.isRunning()) << "the setup ended before the program it replaced";
        EXPECT_EQ (running.waitForExit (1000), 0) << "the program quit by itself, it was not ended" << running.errors();
        EXPECT_TRUE (picture.existsAsFile());
    }
    else
    {
        ASSERT_TRUE (running.isRunning()) << "the setup did not wait for the running copy" << running.errors();
        EXPECT_EQ (runningExecutable (running.processId()), program().getFullPathName() + " (deleted)")
            << "the running copy keeps its own file; the new one took the name";
        running.stop();
    }
}

INSTANTIATE_TEST_SUITE_P (Cases, UpgradeOverARunningCopy,
                          ::testing::Values (UpgradeCase { "closeApplications", true }, UpgradeCase { "besideTheRunningCopy", false }),
                          [] (const auto& param)
                          { return std::string (param.param.label); });

TEST_F (SetupProgramTest, AnUpgradeGoesWhereTheEarlierSetupPutItAndUninstallRemovesOnlyWhatItPlaced)
{
    const auto apps = sandbox.home.getChildFile ("my apps");
    // Relative to the folder the setup program was started in (the sandbox's top).
    ASSERT_EQ (runSetup (currentSetup(), { "/SILENT", "/DIR=" + apps.getRelativePathFrom (sandbox.temp.folder) }).exitCode, 0);
    ASSERT_TRUE (apps.getChildFile ("bin/mine").replaceWithText ("the user's own"));
    ASSERT_TRUE (local (".local/share/applications/other.desktop").replaceWithText ("[Desktop Entry]"));

    ASSERT_EQ (runSetup (nextSetup(), { "/SILENT" }).exitCode, 0);
    EXPECT_EQ (versionOf (apps.getChildFile ("bin/ruzaviz")), nextSetup().version);
    EXPECT_FALSE (program().exists()) << "nothing went to the default place";

    auto result = runSetup (nextSetup(), { "/UNINSTALL" });
    EXPECT_EQ (result.exitCode, 0) << result.err;
    EXPECT_NE (result.out.find ("Removed OSKEL AUDIO Ruzaviz"), std::string::npos) << result.out;
    EXPECT_EQ (homeTree(), ".local|.local/share|.local/share/applications|.local/share/applications/other.desktop|my apps|my apps/bin|my apps/bin/mine");

    result = runSetup (nextSetup(), { "/UNINSTALL" });
    EXPECT_EQ (result.exitCode, 0);
    EXPECT_NE (result.out.find ("is not installed for you"), std::string::npos) << result.out;
}

TEST_F (SetupProgramTest, AnUnknownSwitchChangesNothing)
{
    auto result = runSetup (currentSetup(), { "/SILENT", "/VERYSILENT" });
    EXPECT_EQ (result.exitCode, 2);
    EXPECT_NE (result.err.find ("unknown switch: /VERYSILENT"), std::string::npos) << result.err;
    EXPECT_EQ (homeTree(), "");
}

TEST_F (SetupProgramTest, AProgramThatCannotBeReplacedFailsLeavingNoHalfWrittenCopy)
{
    // A folder where the program belongs: the rename over it fails.
    ASSERT_TRUE (program().createDirectory());
    ASSERT_TRUE (program().getChildFile ("keep").replaceWithText ("kept"));
    auto result = runSetup (currentSetup(), { "/SILENT" });
    EXPECT_EQ (result.exitCode, 1);
    EXPECT_NE (result.err.find ("couldn't write " + program().getFullPathName().toStdString()), std::string::npos) << result.err;
    EXPECT_EQ (treeOf (local (".local/bin")).joinIntoString ("|"), "ruzaviz|ruzaviz/keep");
    EXPECT_FALSE (local (".local/share/OSKEL AUDIO/ruzaviz-setup.txt").exists()) << "nothing is recorded as placed";
}

namespace
{
constexpr uid_t otherUser = 12345;

/** Runs the setup program with its capabilities to pass over file modes dropped, so that a
    test run by root meets a folder's mode as another user would. */
std::vector<const char*> withoutOverridingModes()
{
    return { "/usr/bin/setpriv", "--inh-caps=-all", "--bounding-set=-dac_override,-dac_read_search,-fowner", "--" };
}

struct SetupCase
{
    const char* label;
    /** Makes the case's folders; returns the /DIR= folder, or empty for the default place. */
    std::function<juce::String (SetupProgramTest&)> prepare;
    /** Put before the setup program on its command line (plain texts: the cases outlive the
        framework's count of its own objects). */
    std::vector<const char*> runner;
    int exitCode;
    /** What standard error holds ("{DIR}" the folder installed into); empty: no word of the setup's own. */
    const char* err;
    /** The first line of the sign the app waits for. */
    const char* sign;
};

void PrintTo (const SetupCase& c, std::ostream* os) { *os << c.label; }
} // namespace

class SetupProgramCases : public SetupProgramTest, public ::testing::WithParamInterface<SetupCase>
{
};

// Each case ends as the person and the app that started it would need: installed where
// asked, or refused with the reason, nothing placed and a sign that says so.
TEST_P (SetupProgramCases, InstallsOrRefusesSayingWhy)
{
    const auto& c = GetParam();
    if (::geteuid() != 0)
        GTEST_SKIP() << "the cases with another user's folders need root";
    const auto dir = c.prepare (*this);
    const auto prefix = dir.isEmpty() ? local (".local") : juce::File (dir);
    const auto sign = sandbox.temp.file ("sign");

    juce::StringArray argv;
    for (auto* word : c.runner)
        argv.add (word);
    argv.add (currentSetup().program.getFullPathName());
    argv.addArray ({ "/SILENT", "/SUPPRESSMSGBOXES", "/NORESTART" });
    if (dir.isNotEmpty())
        argv.add ("/DIR=" + dir);
    auto env = environment();
    env.add ("OSKEL_SETUP_SIGN=" + sign.getFullPathName());
    auto result = runProcess (argv, env, 180000, sandbox.temp.folder);

    ASSERT_TRUE (result.finished);
    EXPECT_EQ (result.exitCode, c.exitCode) << result.err;
    const auto expectedErr = juce::String (c.err).replace ("{DIR}", prefix.getFullPathName());
    if (expectedErr.isEmpty())
        EXPECT_EQ (result.err.find ("setup:"), std::string::npos) << result.err;
    else
        EXPECT_NE (result.err.find (expectedErr.toStdString()), std::string::npos) << result.err;
    EXPECT_TRUE (sign.loadFileAsString().startsWith (c.sign)) << sign.loadFileAsString();

    const auto installed = prefix.getChildFile ("bin/ruzaviz");
    if (c.exitCode == 0)
    {
        EXPECT_EQ (versionOf (installed), currentSetup().version);
    }
    else
    {
        EXPECT_FALSE (installed.exists());
        EXPECT_FALSE (local (".local/share/OSKEL AUDIO/ruzaviz-setup.txt").exists()) << "nothing is recorded as placed";
        EXPECT_FALSE (local (".local/share/applications/ruzaviz.desktop").exists());
    }
}

namespace
{
juce::String folderOf (SetupProgramTest& t, const char* path, int mode, uid_t owner = ::geteuid())
{
    auto folder = t.sandbox.home.getChildFile (path);
    EXPECT_TRUE (folder.createDirectory());
    EXPECT_EQ (::chmod (folder.getFullPathName().toRawUTF8(), (mode_t) mode), 0);
    EXPECT_EQ (::chown (folder.getFullPathName().toRawUTF8(), owner, (gid_t) -1), 0);
    return folder.getFullPathName();
}

juce::String linkOf (SetupProgramTest& t, const char* path, const juce::String& target, uid_t owner)
{
    auto link = t.sandbox.home.getChildFile (path);
    EXPECT_EQ (::symlink (target.toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
    EXPECT_EQ (::lchown (link.getFullPathName().toRawUTF8(), owner, (gid_t) -1), 0);
    return link.getFullPathName();
}
} // namespace

// clang-format off
INSTANTIATE_TEST_SUITE_P (Cases, SetupProgramCases, ::testing::Values (
    SetupCase { "defaultPlace", [] (SetupProgramTest&) { return juce::String(); }, {}, 0, "", "started" },
    // The archive's own unpack folder was "selfgz" and the process id under the plain shell;
    // another user's folder of that name is in the way of nothing now.
    SetupCase { "plantedUnpackFolder", [] (SetupProgramTest&) { return juce::String(); },
                { "/bin/sh", "-c", "mkdir -m 755 \"$TMPDIR/selfgz$$\" && chown 12345 \"$TMPDIR/selfgz$$\" && exec \"$@\"", "sh" },
                0, "", "started" },
    SetupCase { "unwritableBin", [] (SetupProgramTest& test) { folderOf (test, ".local/bin", 0555); return juce::String(); },
                withoutOverridingModes(), 1, "can't write to {DIR}/bin", "failed: can't write to" },
    SetupCase { "worldWritableFolder", [] (SetupProgramTest& test) { return folderOf (test, "shared", 01777); },
                {}, 1, "other users can write to {DIR}", "failed: other users can write" },
    SetupCase { "anotherUsersOpenBin", [] (SetupProgramTest& test) { auto d = folderOf (test, "apps", 0755); folderOf (test, "apps/bin", 0777, otherUser); return d; },
                {}, 1, "{DIR}/bin belongs to another user", "failed:" },
    SetupCase { "anotherUsersLink", [] (SetupProgramTest& test) { return linkOf (test, "apps", folderOf (test, "real apps", 0755), otherUser); },
                {}, 1, "{DIR} belongs to another user", "failed:" },
    SetupCase { "ownLinkToAnotherUsersFolder", [] (SetupProgramTest& test) { return linkOf (test, "apps", folderOf (test, "their apps", 0755, otherUser), ::geteuid()); },
                {}, 1, "their apps belongs to another user", "failed:" }),
    [] (const auto& param) { return std::string (param.param.label); });
// clang-format on

TEST_F (SetupProgramTest, TheMenuEntryStartsTheProgramWhateverItsFolderIsCalled)
{
    const auto apps = sandbox.home.getChildFile ("100% \"a\" $b `c` d\\e");
    auto result = runSetup (currentSetup(), { "/SILENT", "/DIR=" + apps.getFullPathName() });
    ASSERT_EQ (result.exitCode, 0) << result.err;
    EXPECT_EQ (versionOf (apps.getChildFile ("bin/ruzaviz")), currentSetup().version);

    // Quoted for the argument (backslash before " ` $ \), a percent sign doubled, then each
    // backslash doubled again as every string value escapes it.
    const auto exec = "Exec=\"" + sandbox.home.getFullPathName() + "/100%% \\\\\"a\\\\\" \\\\$b \\\\`c\\\\` d\\\\\\\\e/bin/ruzaviz\"";
    auto entry = local (".local/share/applications/ruzaviz.desktop").loadFileAsString();
    EXPECT_TRUE (entry.contains ("\n" + exec + "\n")) << entry;
}

// The whole way from the window's side: the setup program the app starts cannot write where
// it installs, says so before the app quits, and the app stays with its message.
TEST_F (SetupProgramTest, TheAppStaysWhenTheSetupProgramCannotBegin)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "drops root's capabilities to meet the folder's mode";
    folderOf (*this, ".local/bin", 0555);

    // What the app downloads: the real setup program, started in the sandbox's home and
    // without the right to pass over file modes.
    juce::String script = "#!/bin/sh\nexport PATH=/usr/bin:/bin DISPLAY=:no-display";
    for (auto& entry : sandbox.environment())
        script << " '" << entry << "'";
    script << "\nexec";
    for (auto* word : withoutOverridingModes())
        script << " " << word;
    script << " '" << currentSetup().program.getFullPathName() << "' \"$@\"\n";
    auto wrapper = sandbox.temp.file ("setup wrapper.run");
    ASSERT_TRUE (wrapper.replaceWithText (script));

    ScopedEnv tmpdir ("TMPDIR", sandbox.tmp.getFullPathName().toRawUTF8());
    ScopedEnv dryRun ("OSKEL_UPDATE_DRYRUN", nullptr);
    auto quit = std::make_shared<int> (0);
    {
        auto settings = update::Updater::standardSettings();
        settings.runningVersion = "0.1.4";
        settings.quitApplication = [quit]
        { ++*quit; };
        auto manifest = std::make_unique<juce::DynamicObject>();
        manifest->setProperty ("version", "0.2.0");
        manifest->setProperty ("url", "file://" + wrapper.getFullPathName().replace ("%", "%25").replace (" ", "%20"));
        manifest->setProperty ("sha256", digest::sha256OfFile (wrapper));
        settings.offeredManifest = juce::var (manifest.release());
        settings.offeredFromLocalFile = true;
        update::Updater updater (settings);

        int calls = 0;
        bool ok = true;
        juce::String message;
        updater.startUpdate ([] {}, [&] (bool success, const juce::String& text)
                             {
                                 ++calls;
                                 ok = success;
                                 message = text; });
        ASSERT_TRUE (pumpUntil ([&]
                                { return calls > 0; }));
        EXPECT_FALSE (ok);
        EXPECT_EQ (message, "Couldn't start the installer.");
        EXPECT_EQ (updater.lastError(), "Couldn't start the installer.");
        EXPECT_FALSE (updater.isDownloading());
        ASSERT_TRUE (pumpUntil ([&updater]
                                { return ! updater.isWorking(); }));
    }
    // The archive clears its unpack folder once the setup has ended.
    ASSERT_TRUE (pumpUntil ([this]
                            { return sandbox.tmp.findChildFiles (juce::File::findDirectories, false, "OSKEL-Ruzaviz-unpack.*").isEmpty(); }));
    // Longer than the updater's wait between a started setup program and its quit.
    ASSERT_TRUE (pumpPastTimers (500));
    EXPECT_EQ (*quit, 0) << "the application stays";
    EXPECT_FALSE (program().exists());
}

// A running copy that ignores the request to end holds /CLOSEAPPLICATIONS for its minute and
// no longer: the setup asks it to end, then gives up waiting and installs beside it.
TEST_F (SetupProgramTest, ClosingTheApplicationsKeepsToItsMinuteWhenACopyWillNotEnd)
{
    ASSERT_TRUE (program().getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (juce::File ("/bin/sleep").copyFileTo (program()));
    ASSERT_TRUE (program().setExecutePermission (true));
    StartedProcess stubborn ({ "/bin/sh", "-c", "trap '' TERM; exec \"$0\" 600", program().getFullPathName() }, environment());
    ASSERT_TRUE (stubborn.started());
    ASSERT_TRUE (pumpUntil ([&]
                            { return runningExecutable (stubborn.processId()) == program().getFullPathName(); }));

    // The setup reads its minute from `date +%s`. Here the first fifty seconds of that
    // clock pass in two real ones, then it keeps the real pace: the last ten seconds, in
    // which the setup asks the copy to end and looks again, are as long as for a person.
    const auto clocks = sandbox.temp.file ("fast-clock");
    ASSERT_TRUE (clocks.createDirectory().wasOk());
    const auto date = clocks.getChildFile ("date");
    ASSERT_TRUE (date.replaceWithText ("#!/bin/sh\n"
                                       "[ \"$*\" = \"+%s\" ] || exec /bin/date \"$@\"\n"
                                       "now=$(/bin/date +%s%N)\n"
                                       "[ -f \"$0.first\" ] || echo \"$now\" > \"$0.first\"\n"
                                       "start=$(cat \"$0.first\")\n"
                                       "e=$((now - start))\n"
                                       "if [ \"$e\" -lt 2000000000 ]; then f=$((e * 25)); else f=$((50000000000 + e - 2000000000)); fi\n"
                                       "echo $(((start + f) / 1000000000))\n",
                                       false, false, "\n"));
    ASSERT_TRUE (date.setExecutePermission (true));
    auto env = environment();
    for (int i = env.size(); --i >= 0;)
        if (env[i].startsWith ("PATH="))
            env.remove (i);
    env.add ("PATH=" + clocks.getFullPathName() + ":/usr/bin:/bin");

    const auto start = juce::Time::getMillisecondCounterHiRes();
    auto result = runProcess ({ currentSetup().program.getFullPathName(), "/CLOSEAPPLICATIONS" }, env, 180000, sandbox.temp.folder);
    const auto seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
    ASSERT_TRUE (result.finished);
    EXPECT_EQ (result.exitCode, 0) << result.err;
    EXPECT_GE (seconds, 10.0) << "the last ten seconds of the minute pass by the real clock";
    EXPECT_NE (result.out.find ("still running after 50 seconds; asking it to end."), std::string::npos) << result.out;
    EXPECT_NE (result.out.find ("did not end; the new version starts the next time you open it."), std::string::npos) << result.out;
    EXPECT_EQ (versionOf (program()), currentSetup().version);
    EXPECT_TRUE (stubborn.isRunning()) << "it ignored the request, and the setup did not wait for it beyond its minute";
    stubborn.stop (0);
}
