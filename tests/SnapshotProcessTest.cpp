/*
 * Runs the real program as a child process in snapshot mode and judges it from outside: exit code,
 * time taken, the picture it wrote and the requests the test's service counted. A test first
 * prepares the fixture's world with faults or a stored account, because the child starts and ends
 * inside run. Environment variables choose what the child does before its picture. Request counts
 * and installed versions are read once run has returned.
 */
#include <gtest/gtest.h>

#include "products/InstalledRegistry.h"
#include "support/Pixels.h"
#include "support/TestSupport.h"
#include "support/WindowWorld.h"

using testsupport::runProcess;

namespace
{
/** The real program in snapshot mode, living in the test's world. */
struct SnapshotRun : ::testing::Test
{
    testsupport::WindowWorld world;

    struct Outcome
    {
        testsupport::ProcessResult process;
        double seconds = 0;
        juce::Image picture;
    };

    // Blocks until the child ends or 120 seconds pass. The picture must be the path also given in
    // the arguments: here it is only read back, never passed on.
    Outcome run (const juce::StringArray& arguments, const juce::File& picture, const juce::StringArray& extraEnv = {},
                 bool virtualDisplay = false)
    {
        juce::StringArray argv;
        // The wrapper has to come first in argv, since xvfb-run takes its own options and then
        // treats the rest as the command to run.
        if (virtualDisplay)
            argv.addArray ({ "/usr/bin/xvfb-run", "-a", "-s", "-screen 0 1280x800x24" });
        argv.add (testsupport::appExecutable().getFullPathName());
        argv.addArray (arguments);
        auto env = world.environment();
        env.addArray (extraEnv);

        Outcome outcome;
        const auto start = juce::Time::getMillisecondCounterHiRes();
        outcome.process = runProcess (argv, env, 120000);
        // The time includes starting the process, and the virtual display if there is one, but not
        // decoding the picture.
        outcome.seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        // A missing or undecodable file gives an invalid image, so tests check isValid before they
        // read pixels.
        outcome.picture = juce::ImageFileFormat::loadFrom (picture);
        return outcome;
    }
};
} // namespace

TEST_F (SnapshotRun, WritesTheWholeWindowAtTwiceItsSizeAfterFourAndAHalfSeconds)
{
    // A path with blanks needs no quotes, and an older file at the path is replaced.
    const auto picture = world.temp.file ("shots with blanks/window.png");
    ASSERT_TRUE (picture.getParentDirectory().createDirectory());
    // Six bytes times 200000 is 1200000 bytes, exactly the limit checked at the end. Writing the
    // picture over this text without shortening the file would fail that check.
    ASSERT_TRUE (picture.replaceWithText (juce::String::repeatedString ("stale ", 200000)));

    auto outcome = run ({ "--snapshot", picture.getFullPathName() }, picture);
    EXPECT_TRUE (outcome.process.finished);
    EXPECT_EQ (outcome.process.exitCode, 0);
    EXPECT_EQ (outcome.process.out, "");
    EXPECT_GE (outcome.seconds, 4.4);
    ASSERT_TRUE (outcome.picture.isValid());
    // At a scale of two this is a window of 1120 by 720.
    EXPECT_EQ (outcome.picture.getWidth(), 2240);
    EXPECT_EQ (outcome.picture.getHeight(), 1440);
    EXPECT_TRUE (outcome.picture.hasAlphaChannel());
    EXPECT_LE (testsupport::colourDistance (outcome.picture.getPixelAt (4, 1430), juce::Colour (0xFF08080A)), 2)
        << "the sidebar's dark bottom";
    EXPECT_LT (picture.getSize(), 1200000);
}

TEST_F (SnapshotRun, EndsCleanlyWhileAFetchNobodyWaitsForStillHangs)
{
    devservice::Fault hang;
    // Longer than the 30 seconds allowed below but well inside the 120 second timeout, so a
    // program that waited for the fetch would fail by its time.
    hang.hangMs = 40000;
    world.service.addFault ("/v1/catalog", hang);
    world.service.addFault (testsupport::updateManifestPath(), hang);
    const auto picture = world.temp.file ("hanging.png");
    auto outcome = run ({ "--snapshot", picture.getFullPathName() }, picture);
    EXPECT_TRUE (outcome.process.finished);
    EXPECT_EQ (outcome.process.exitCode, 0) << outcome.process.err;
    EXPECT_LT (outcome.seconds, 30.0);
    EXPECT_TRUE (outcome.picture.isValid());
}

TEST_F (SnapshotRun, StartsADryRunUpdateAndKeepsTheShortWait)
{
    const auto picture = world.temp.file ("update.png");
    auto outcome = run ({ "--snapshot", picture.getFullPathName() }, picture,
                        { "OSKEL_AUTOUPDATE=1", "OSKEL_UPDATE_DRYRUN=1" });
    EXPECT_EQ (outcome.process.exitCode, 0);
    EXPECT_LT (outcome.seconds, 30.0);
    EXPECT_TRUE (outcome.picture.isValid());
    // Even a dry run fetches the setup file, and does so once.
    EXPECT_EQ (world.service.requestCount ("/downloads/ruzaviz-setup-0.2.0.run"), 1);
}

TEST_F (SnapshotRun, InstallsEverythingOwnedAndWaitsAMinute)
{
    // The minute itself is the plan's (SnapshotEnvironment.ChoosesTheStepsAndTheWait): here
    // the long wait is shortened to 15 s, still three times the short one and long enough
    // for six installs from loopback after the click at 3 s.
    world.storeAccount();
    const auto picture = world.temp.file ("install.png");
    auto outcome = run ({ "--snapshot", picture.getFullPathName() }, picture,
                        { "OSKEL_AUTOINSTALL=1", "OSKEL_SNAPSHOT_LONG_WAIT_MS=15000" });
    EXPECT_EQ (outcome.process.exitCode, 0);
    EXPECT_GE (outcome.seconds, 15.0);
    EXPECT_TRUE (outcome.picture.isValid());
    EXPECT_EQ (world.service.requestCount ("/v1/download"), 6);
    // Read in the test's own process, so the child's install must be visible outside the child.
    EXPECT_EQ (products::installedVersion ("kv-sibyl"), "1.2.0");
}

TEST_F (SnapshotRun, PicturesTheAccountMenuAloneWithTransparentCorners)
{
    if (! juce::File ("/usr/bin/xvfb-run").existsAsFile())
        GTEST_SKIP() << "xvfb-run is missing (scripts/install-deps installs it)";
    world.storeAccount();
    const auto picture = world.temp.file ("menu.png");
    // The menu run wins: "Install all" is never clicked.
    auto outcome = run ({ "--snapshot", picture.getFullPathName() }, picture,
                        { "OSKEL_AUTOMENU=1", "OSKEL_AUTOINSTALL=1" }, true);
    EXPECT_EQ (outcome.process.exitCode, 0) << outcome.process.err;
    ASSERT_TRUE (outcome.picture.isValid()) << outcome.process.err;
    // At least as wide as the 208-pixel account card; two items, a separator and the border.
    EXPECT_GE (outcome.picture.getWidth(), 2 * 208);
    // The parts add up to 93, so the picture is 186 pixels high.
    EXPECT_EQ (outcome.picture.getHeight(), 2 * (6 + 36 + 9 + 36 + 6));
    const int w = outcome.picture.getWidth(), h = outcome.picture.getHeight();
    for (auto corner : { juce::Point<int> (0, 0), { w - 1, 0 }, { 0, h - 1 }, { w - 1, h - 1 } })
        EXPECT_EQ (outcome.picture.getPixelAt (corner.x, corner.y).getAlpha(), 0) << corner.toString();
    // Row 6 of the doubled picture is 3 units down, inside the 6-unit band above the first item,
    // so it shows the menu's plain background.
    EXPECT_EQ (outcome.picture.getPixelAt (w / 2, 6), juce::Colour (0xff1a1b1f));
    EXPECT_EQ (world.service.requestCount ("/v1/download"), 0);
}
