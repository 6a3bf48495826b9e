/*
 * Checks what snapshot mode decides and writes without starting the program. A table of cases
 * hands app::snapshotPlan a lookup over a map in place of the real environment, then compares the
 * chosen steps and the wait. The later tests turn argument text into a file with
 * app::snapshotFile, and let app::saveSnapshot write a component to disk and read the picture
 * back. The cases share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <map>

#include "app/SnapshotMode.h"
#include "support/TestSupport.h"

namespace
{
// One row of the table: the variables that are set and the plan expected from them. Rows are
// filled by position, and with three bools side by side a swapped pair still compiles, so keep the
// order of the fields in step with the rows.
struct PlanCase
{
    // Becomes the last part of the test's name, so googletest needs it unique within the table and
    // made of letters, digits and underscores.
    const char* name;
    std::map<juce::String, juce::String> env;
    bool menuRun, autoUpdate, autoInstall;
    // Expected wait before the picture. Rows with menuRun set hold 0 here as a filler, because the
    // test body does not compare it for them.
    int delayMs;
};

class SnapshotEnvironment : public ::testing::TestWithParam<PlanCase>
{
};
} // namespace

TEST_P (SnapshotEnvironment, ChoosesTheStepsAndTheWait)
{
    const auto& c = GetParam();
    // A name that is not in the map gives juce::String(), the same as a variable set to an empty
    // text. The plan therefore can't tell the two apart, and the rows with an empty value expect
    // the result of an unset one.
    auto plan = app::snapshotPlan (
        [&] (const juce::String& name)
        {
            auto it = c.env.find (name);
            return it == c.env.end() ? juce::String() : it->second;
        });
    EXPECT_EQ (plan.menuRun, c.menuRun);
    EXPECT_EQ (plan.autoUpdate, c.autoUpdate);
    EXPECT_EQ (plan.autoInstall, c.autoInstall);
    if (! c.menuRun)
    {
        EXPECT_EQ (plan.pictureDelayMs, c.delayMs);
    }
}

// Two waits appear: 4500 ms by default, and 60000 ms once an install or a real update is asked
// for. A dry run brings an update alone back to 4500, but not an update together with an install.
// The long wait's variable only counts when the long wait applies: "15000" with an install gives
// 15000, while "1000" with nothing else set still gives 4500. Asking for 60001 ends at 60000, and
// so does a text that is not a plain positive number, such as "15s" or "-5".
INSTANTIATE_TEST_SUITE_P (
    SnapshotMode, SnapshotEnvironment,
    ::testing::Values (
        PlanCase { "Nothing", {}, false, false, false, 4500 },
        PlanCase { "Menu", { { "OSKEL_AUTOMENU", "1" } }, true, false, false, 0 },
        PlanCase { "MenuWinsOverInstallAndUpdate",
                   { { "OSKEL_AUTOMENU", "1" }, { "OSKEL_AUTOINSTALL", "1" }, { "OSKEL_AUTOUPDATE", "1" } },
                   true,
                   false,
                   false,
                   0 },
        PlanCase { "EmptyMenuCountsAsUnset", { { "OSKEL_AUTOMENU", "" }, { "OSKEL_AUTOINSTALL", "1" } }, false, false, true, 60000 },
        PlanCase { "Install", { { "OSKEL_AUTOINSTALL", "yes" } }, false, false, true, 60000 },
        PlanCase { "Update", { { "OSKEL_AUTOUPDATE", "1" } }, false, true, false, 60000 },
        PlanCase { "UpdateDryRun", { { "OSKEL_AUTOUPDATE", "1" }, { "OSKEL_UPDATE_DRYRUN", "1" } }, false, true, false, 4500 },
        PlanCase { "UpdateEmptyDryRun", { { "OSKEL_AUTOUPDATE", "1" }, { "OSKEL_UPDATE_DRYRUN", "" } }, false, true, false, 60000 },
        PlanCase { "DryRunAloneChangesNothing", { { "OSKEL_UPDATE_DRYRUN", "1" } }, false, false, false, 4500 },
        PlanCase { "InstallKeepsTheLongWaitEvenWithDryRun",
                   { { "OSKEL_AUTOINSTALL", "1" }, { "OSKEL_AUTOUPDATE", "1" }, { "OSKEL_UPDATE_DRYRUN", "1" } },
                   false,
                   true,
                   true,
                   60000 },
        // The long wait's length from its own variable, whole milliseconds up to the minute.
        PlanCase { "InstallWithAShorterLongWait", { { "OSKEL_AUTOINSTALL", "1" }, { "OSKEL_SNAPSHOT_LONG_WAIT_MS", "15000" } }, false, false, true, 15000 },
        PlanCase { "UpdateWithAShorterLongWait", { { "OSKEL_AUTOUPDATE", "1" }, { "OSKEL_SNAPSHOT_LONG_WAIT_MS", "1" } }, false, true, false, 1 },
        PlanCase { "LongWaitLeavesTheShortOne", { { "OSKEL_SNAPSHOT_LONG_WAIT_MS", "1000" } }, false, false, false, 4500 },
        PlanCase { "LongWaitLeavesTheDryRunsShortOne",
                   { { "OSKEL_AUTOUPDATE", "1" }, { "OSKEL_UPDATE_DRYRUN", "1" }, { "OSKEL_SNAPSHOT_LONG_WAIT_MS", "1000" } },
                   false,
                   true,
                   false,
                   4500 },
        PlanCase { "LongWaitOfAMinuteExactly", { { "OSKEL_AUTOINSTALL", "1" }, { "OSKEL_SNAPSHOT_LONG_WAIT_MS", "60000" } }, false, false, true, 60000 },
        PlanCase { "LongWaitNeverLonger", { { "OSKEL_AUTOINSTALL", "1" }, { "OSKEL_SNAPSHOT_LONG_WAIT_MS", "60001" } }, false, false, true, 60000 },
        PlanCase { "LongWaitOfZeroIsUnset", { { "OSKEL_AUTOINSTALL", "1" }, { "OSKEL_SNAPSHOT_LONG_WAIT_MS", "0" } }, false, false, true, 60000 },
        PlanCase { "LongWaitNegativeIsUnset", { { "OSKEL_AUTOINSTALL", "1" }, { "OSKEL_SNAPSHOT_LONG_WAIT_MS", "-5" } }, false, false, true, 60000 },
        PlanCase { "LongWaitWithBlanksIsUnset", { { "OSKEL_AUTOINSTALL", "1" }, { "OSKEL_SNAPSHOT_LONG_WAIT_MS", " 15000" } }, false, false, true, 60000 },
        PlanCase { "LongWaitWithAUnitIsUnset", { { "OSKEL_AUTOINSTALL", "1" }, { "OSKEL_SNAPSHOT_LONG_WAIT_MS", "15s" } }, false, false, true, 60000 },
        PlanCase { "LongWaitOverflowIsUnset", { { "OSKEL_AUTOINSTALL", "1" }, { "OSKEL_SNAPSHOT_LONG_WAIT_MS", "99999999999" } }, false, false, true, 60000 }),
    [] (const auto& testInfo)
    { return std::string (testInfo.param.name); });

TEST (SnapshotMode, TakesTheWholeRestOfTheTextAsThePath)
{
    // A relative path is resolved against the working directory, so the expected file is built
    // from it and not from a fixed folder.
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    EXPECT_EQ (app::snapshotFile ("/tmp/a b.png"), juce::File ("/tmp/a b.png"));
    // One surrounding pair of quotes, double or single, is taken off, and the blank inside the
    // path stays.
    EXPECT_EQ (app::snapshotFile ("\"/tmp/a b.png\""), juce::File ("/tmp/a b.png"));
    EXPECT_EQ (app::snapshotFile ("'/tmp/x.png'"), juce::File ("/tmp/x.png"));
    EXPECT_EQ (app::snapshotFile ("shots/x.png"), cwd.getChildFile ("shots/x.png"));
    // Not trimmed: the blank at the end belongs to the name.
    EXPECT_EQ (app::snapshotFile ("x.png ").getFileName(), "x.png ");
    EXPECT_EQ (app::snapshotFile (""), juce::File());
    EXPECT_EQ (app::snapshotFile ("\"\""), juce::File());
}

TEST (SnapshotMode, ReplacesAnExistingFileWithAPictureAtTwiceTheSize)
{
    testsupport::TempFolder temp;
    auto file = temp.file ("shot.png");
    // Twelve characters repeated 100000 times make 1,200,000 bytes. If the new picture were
    // appended, or only written over the front, the file would stay that large and fail the size
    // check below.
    ASSERT_TRUE (file.replaceWithText (juce::String::repeatedString ("old picture ", 100000)));

    // A plain component is not opaque and paints nothing, so any solid pixel in the saved picture
    // would have come from the saving itself.
    juce::Component translucent;
    translucent.setSize (30, 20);
    ASSERT_TRUE (app::saveSnapshot (translucent, file));

    auto image = juce::ImageFileFormat::loadFrom (file);
    ASSERT_TRUE (image.isValid());
    // 30 by 20 at a scale of two gives 60 by 40.
    EXPECT_EQ (image.getWidth(), 60);
    EXPECT_EQ (image.getHeight(), 40);
    EXPECT_TRUE (image.hasAlphaChannel());
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0); // nothing painted stays transparent
    EXPECT_LT (file.getSize(), 10000);

    // The parent folders don't exist. Saving has to report false and must not create them or leave
    // a file behind, so callers make the folder first.
    EXPECT_FALSE (app::saveSnapshot (translucent, temp.file ("missing/folder/shot.png")));
    EXPECT_FALSE (temp.file ("missing/folder/shot.png").exists());
}
