#include <gtest/gtest.h>

#include "install/FileDigest.h"
#include "support/BuildPaths.h"
#include "support/Sandbox.h"
#include "support/StartedProcess.h"
#include "text/JsonText.h"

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
        EXPECT_EQ (manifest["sha256"].toString(), sha256OfFile (release.program));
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
