#include <gtest/gtest.h>

#include "products/InstalledRegistry.h"
#include "support/RealPlugin.h"
#include "support/Sandbox.h"
#include "support/StartedProcess.h"
#include "support/ZipBuilder.h"

#include <memory>
#include <signal.h>

using namespace testsupport;

// Whole processes of the real program, as a script and the window (or two scripts)
// meet them: two installs of one product at once, and installs killed at any moment.
namespace
{
constexpr int filesPerPackage = 1500;

/** A package whose every file names the package, so a mix of two shows in the tree.
    `fromTheFile`: with an entry after the bundle that the streamed unpacking does not
    take (stored, its size after its data), so the package is unpacked from its file. */
juce::File packageOf (const Sandbox& s, const juce::String& label, bool fromTheFile)
{
    ZipBuilder zip;
    zip.folder ("KV-Dust.vst3/").folder ("KV-Dust.vst3/Contents/");
    for (int i = 0; i < filesPerPackage; ++i)
        zip.file ("KV-Dust.vst3/Contents/" + juce::String (i / 100) + "/f" + juce::String (i), label + " " + juce::String (i));
    if (fromTheFile)
    {
        ZipBuilder::Entry readMe;
        readMe.name = "README.txt";
        readMe.data.append ("read me", 7);
        readMe.sizeAfterData = true;
        zip.add (std::move (readMe));
    }
    return zip.writeTo (s.temp.file (label + ".zip"));
}

juce::StringArray installArgs (const juce::File& package)
{
    return { appExecutable().getFullPathName(), "--install-zip", package.getFullPathName(), "KV-Dust" };
}

/** What an install left beside the bundles: staging folders in the VST3 folder, work
    folders in the temporary folder. */
juce::StringArray leftovers (const Sandbox& s)
{
    juce::StringArray found;
    for (auto& f : s.vst3.findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no))
        if (f.getFileName() != "KV-Dust.vst3")
            found.add (f.getFileName());
    for (auto& f : s.tmp.findChildFiles (juce::File::findFilesAndDirectories, false, "OSKEL-Ruzaviz-*", juce::File::FollowSymlinks::no))
        found.add (f.getFileName());
    return found;
}

juce::StringArray stagingFolders (const Sandbox& s)
{
    juce::StringArray names;
    for (auto& f : s.vst3.findChildFiles (juce::File::findDirectories, false, ".OSKEL-Ruzaviz-staging-*", juce::File::FollowSymlinks::no))
        names.add (f.getFileName());
    return names;
}

/** How long a wait for an install's next step may take, and the pause between looks: short
    beside the placement it measures, long beside a busy machine's slowest start. */
constexpr juce::uint32 stepDeadlineMs = 120000;
constexpr int lookPauseMs = 1;

/** Waits until the install makes a staging folder of its own (one a killed run left
    does not count), or ends; false when neither happened in time. */
[[nodiscard]] bool waitForItsStaging (StartedProcess& install, const Sandbox& s, const juce::StringArray& leftBefore)
{
    const auto end = juce::Time::getMillisecondCounter() + stepDeadlineMs;
    while (juce::Time::getMillisecondCounter() < end)
    {
        if (! install.isRunning())
            return true;
        for (auto& name : stagingFolders (s))
            if (! leftBefore.contains (name))
                return true;
        juce::Thread::sleep (lookPauseMs);
    }
    return false;
}

/** The work folders of runs in the temporary folder: a new one is where a placement
    starts unpacking. */
juce::StringArray workFolders (const Sandbox& s)
{
    juce::StringArray names;
    for (auto& f : s.tmp.findChildFiles (juce::File::findDirectories, false, "OSKEL-Ruzaviz-*", juce::File::FollowSymlinks::no))
        names.add (f.getFileName());
    return names;
}

/** Waits until the install starts unpacking into a work folder of its own, or ends; false
    when neither happened in time. */
[[nodiscard]] bool waitForItsUnpacking (StartedProcess& install, const Sandbox& s, const juce::StringArray& leftBefore)
{
    const auto end = juce::Time::getMillisecondCounter() + stepDeadlineMs;
    while (juce::Time::getMillisecondCounter() < end)
    {
        if (! install.isRunning())
            return true;
        for (auto& name : workFolders (s))
            if (! leftBefore.contains (name))
                return true;
        juce::Thread::sleep (lookPauseMs);
    }
    return false;
}

/** Gives a started install `delayMs` more to run, then kills it; true when it ended first. */
bool endedBeforeTheKill (StartedProcess& install, double delayMs)
{
    const bool ended = install.waitForExit ((int) delayMs) == 0;
    if (! ended)
        ::kill (install.processId(), SIGKILL);
    install.waitForExit (120000);
    return ended;
}

juce::int64 testSeed()
{
    auto text = juce::String (std::getenv ("RUZAVIZ_PLACEMENT_SEED"));
    auto value = text.isNotEmpty() ? text.getLargeIntValue() : juce::Time::currentTimeMillis();
    std::printf ("placement seed %lld (set RUZAVIZ_PLACEMENT_SEED to repeat)\n", (long long) value);
    return value;
}

struct TwoPackages
{
    explicit TwoPackages (const Sandbox& s, bool fromTheFile = false)
        : a (packageOf (s, "a", fromTheFile)), b (packageOf (s, "b", fromTheFile))
    {
        auto bundle = s.vst3.getChildFile ("KV-Dust.vst3");
        for (auto* which : { &b, &a })
        {
            auto result = runProcess (installArgs (*which), s.environment(), 120000);
            EXPECT_EQ (result.out, "OK \n") << result.err;
            (which == &a ? treeA : treeB) = treeWithContentsOf (bundle);
        }
        EXPECT_EQ (treeA.size(), filesPerPackage + 16);
    }

    juce::File a, b;
    juce::StringArray treeA, treeB;
};
} // namespace

TEST (ConcurrentInstalls, TwoProcessesInstallingOneProductLeaveOneWholePackageAndBothSayOK)
{
    Sandbox s;
    TwoPackages packages (s);
    auto bundle = s.vst3.getChildFile ("KV-Dust.vst3");
    int endedWithA = 0;

    for (int round = 0; round < 20; ++round)
    {
        SCOPED_TRACE ("round " + std::to_string (round));
        StartedProcess first (installArgs (packages.a), s.environment());
        StartedProcess second (installArgs (packages.b), s.environment());
        ASSERT_EQ (first.waitForExit (120000), 0) << first.output() << first.errors();
        ASSERT_EQ (second.waitForExit (120000), 0) << second.output() << second.errors();
        EXPECT_EQ (first.output(), "OK \n");
        EXPECT_EQ (second.output(), "OK \n");

        auto tree = treeWithContentsOf (bundle);
        ASSERT_TRUE (tree == packages.treeA || tree == packages.treeB) << "a mix of the two packages: " << tree.size() << " paths";
        endedWithA += tree == packages.treeA ? 1 : 0;
        EXPECT_TRUE (leftovers (s).isEmpty()) << leftovers (s).joinIntoString (", ");
    }
    std::printf ("package a last in %d of 20 rounds\n", endedWithA);
}

/** The kills fall into shards of their own, each with its sandbox and its calibration, so
    that ctest runs them side by side; together they make the hundred kills. */
constexpr int killShards = 4;
constexpr int killsPerShard = 25;

struct ConcurrentInstallsKilled : ::testing::TestWithParam<int>
{
};

TEST_P (ConcurrentInstallsKilled, AtAnyMomentTheFolderHoldsTheWholeOldOrTheWholeNewBundle)
{
    Sandbox s;
    // Every other shard's packages are unpacked from their file, the others' as they stream.
    TwoPackages packages (s, GetParam() % 2 == 1);
    auto bundle = s.vst3.getChildFile ("KV-Dust.vst3");

    // Every other run unpacks on another file system where there is one, so the new
    // bundle is copied into the staging folder, which takes long enough to be killed in.
    const juce::File shm ("/dev/shm");
    auto shmTmp = shm.getNonexistentChildFile ("ruzaviz-test-tmp-", "", false);
    const bool copying = shm.isDirectory() && shmTmp.createDirectory().wasOk();
    auto environmentOf = [&] (int run)
    {
        auto env = s.environment();
        if (copying && run % 2 == 1)
            for (auto& entry : env)
                if (entry.startsWith ("TMPDIR="))
                    entry = "TMPDIR=" + shmTmp.getFullPathName();
        return env;
    };

    // The kills fall inside the placement: once its staging folder shows in the VST3
    // folder, after a random part of its length, measured here under this load.
    double placementMs[2] = { 1.0, 1.0 }; // renamed in, copied in
    for (int run = 0; run < 4; ++run)
    {
        StartedProcess install (installArgs (run % 2 == 0 ? packages.b : packages.a), environmentOf (run));
        ASSERT_TRUE (waitForItsStaging (install, s, {})) << "no staging folder and no end";
        const auto seen = juce::Time::getMillisecondCounterHiRes();
        ASSERT_EQ (install.waitForExit (120000), 0);
        auto& longest = placementMs[run % 2];
        longest = juce::jmax (longest, juce::Time::getMillisecondCounterHiRes() - seen);
    }
    bool holdsA = true; // the last calibration run installed a
    // Each shard draws from the printed seed plus its number, so one seed repeats them all.
    juce::Random random (testSeed() + GetParam());
    int killedBeforeTheSwap = 0, killedAfterIt = 0, endedOnItsOwn = 0;
    for (int kill = 0; kill < killsPerShard; ++kill)
    {
        const auto delayMs = random.nextDouble() * placementMs[kill % 2];
        SCOPED_TRACE ("kill " + std::to_string (kill) + " " + std::to_string ((int) delayMs) + " ms into the placement");
        {
            const auto leftBefore = stagingFolders (s);
            StartedProcess install (installArgs (holdsA ? packages.b : packages.a), environmentOf (kill));
            ASSERT_TRUE (waitForItsStaging (install, s, leftBefore)) << "no staging folder and no end";
            endedOnItsOwn += endedBeforeTheKill (install, delayMs) ? 1 : 0;
        }

        auto tree = treeWithContentsOf (bundle);
        const bool nowA = tree == packages.treeA;
        ASSERT_TRUE (nowA || tree == packages.treeB) << "not a whole bundle: " << tree.size() << " paths";
        (nowA == holdsA ? killedBeforeTheSwap : killedAfterIt)++;
        holdsA = nowA;
    }

    // The next run puts right what the killed ones left in the VST3 folder.
    ASSERT_EQ (runProcess (installArgs (packages.a), s.environment(), 120000).out, "OK \n");
    EXPECT_EQ (treeWithContentsOf (bundle), packages.treeA);
    for (auto& name : leftovers (s))
        EXPECT_TRUE (name.startsWith ("OSKEL-Ruzaviz-")) << name << " left in the VST3 folder";
    if (copying)
        shmTmp.deleteRecursively();
    std::printf ("shard %d (%s): placement takes up to %.0f ms (%.0f ms copying); old bundle kept %d times, new one in place %d times "
                 "(%d of them ended before the kill)\n",
                 GetParam(), GetParam() % 2 == 1 ? "from the file" : "streamed", placementMs[0], placementMs[1], killedBeforeTheSwap, killedAfterIt, endedOnItsOwn);
}

INSTANTIATE_TEST_SUITE_P (Shards, ConcurrentInstallsKilled, ::testing::Range (0, killShards),
                          [] (const ::testing::TestParamInfo<int>& shard)
                          { return "kills" + std::to_string (shard.param * killsPerShard) + "to"
                                   + std::to_string ((shard.param + 1) * killsPerShard - 1); });

TEST (ConcurrentInstalls, TheRealPluginKilledDuringPlacementStaysWholeAndLoadsInAHost)
{
    Sandbox s;
    // The third-party bundle with presets that name the package, as plug-ins ship them, so
    // that an older and a newer copy differ and the placement takes long enough to be hit.
    auto packageWith = [&] (const juce::String& label)
    {
        auto source = s.temp.file ("src-" + label);
        if (! copyRealPlugin (source, "KV-Dust"))
            return juce::File();
        auto presets = source.getChildFile ("KV-Dust.vst3/Contents/Resources/Presets");
        presets.createDirectory();
        for (int i = 0; i < 300; ++i)
            presets.getChildFile ("p" + juce::String (i) + ".txt").replaceWithText (label + " " + juce::String (i));
        auto package = s.temp.file (label + ".zip");
        auto made = runProcess ({ "/usr/bin/zip", "-q", "-r", "-y", package.getFullPathName(), "KV-Dust.vst3" }, {}, 60000, source);
        return made.exitCode == 0 ? package : juce::File();
    };
    auto older = packageWith ("older"), newer = packageWith ("newer");
    if (older == juce::File() || newer == juce::File())
        GTEST_SKIP() << "no third-party plug-in under the build folder, or no zip (scripts/install-deps brings both)";

    auto bundle = s.vst3.getChildFile ("KV-Dust.vst3");
    juce::StringArray treeOlder, treeNewer;
    double placementMs = 1.0;
    for (auto* which : { &newer, &older })
    {
        const auto leftBefore = workFolders (s);
        StartedProcess install (installArgs (*which), s.environment());
        ASSERT_TRUE (waitForItsUnpacking (install, s, leftBefore)) << "no work folder and no end";
        const auto seen = juce::Time::getMillisecondCounterHiRes();
        ASSERT_EQ (install.waitForExit (120000), 0) << install.errors();
        placementMs = juce::jmax (placementMs, juce::Time::getMillisecondCounterHiRes() - seen);
        (which == &older ? treeOlder : treeNewer) = treeWithContentsOf (bundle);
    }
    ASSERT_NE (treeOlder, treeNewer);

    juce::Random random (testSeed());
    int keptOlder = 0, newerInPlace = 0, endedOnItsOwn = 0;
    constexpr int kills = 8;
    for (int kill = 0; kill < kills; ++kill)
    {
        const auto delayMs = random.nextDouble() * placementMs;
        SCOPED_TRACE ("kill " + std::to_string (kill) + " " + std::to_string (delayMs) + " ms into the placement");
        {
            // From the start of its unpacking to the end of the swap.
            const auto leftBefore = workFolders (s);
            StartedProcess install (installArgs (newer), s.environment());
            ASSERT_TRUE (waitForItsUnpacking (install, s, leftBefore)) << "no work folder and no end";
            endedOnItsOwn += endedBeforeTheKill (install, delayMs) ? 1 : 0;
        }
        auto tree = treeWithContentsOf (bundle);
        ASSERT_TRUE (tree == treeOlder || tree == treeNewer) << "not a whole bundle: " << tree.size() << " paths";
        (tree == treeOlder ? keptOlder : newerInPlace)++;

        // A host scanning right after the kill loads whichever copy is there.
        std::string report;
        EXPECT_TRUE (hostProcessesAudio (bundle, report)) << report;

        // The next run clears what the killed one left and puts the older copy back.
        ASSERT_EQ (runProcess (installArgs (older), s.environment(), 120000).out, "OK \n");
        EXPECT_EQ (treeWithContentsOf (bundle), treeOlder);
        EXPECT_TRUE (stagingFolders (s).isEmpty()) << stagingFolders (s).joinIntoString (", ");
    }
    std::string report;
    EXPECT_TRUE (hostProcessesAudio (bundle, report)) << report;
    std::printf ("real plug-in: placement takes up to %.0f ms; older copy kept %d times, newer one in place %d times "
                 "(%d of them ended before the kill)\n",
                 placementMs, keptOlder, newerInPlace, endedOnItsOwn);
}
