/*
 * Checks the rules that turn a plug-in's account and version state into what its card shows. Table
 * rows and a few hand-built cases fill an Inputs value, pass it to cardView and compare fields of
 * the view that comes back; shownOnTab then takes that same view to decide which tabs list the
 * card. The first table varies the two version texts alone, while the second also varies login,
 * ownership and the installer's state. The summary line and the tab badges are checked from bare
 * counts, with no view involved.
 */
#include <gtest/gtest.h>

#include "ui/main/CardRules.h"

using namespace cardrules;

namespace
{
// The separators are spelled as UTF-8 bytes and decoded with fromUTF8, because juce::String's
// plain char constructor expects ASCII. The two blanks on either side belong to the compared text.
const juce::String dot = juce::String::fromUTF8 ("  \xc2\xb7  ");
const juce::String arrow = juce::String::fromUTF8 ("  \xe2\x86\x92  ");

// The installed text carries more than a version: "" means not installed, "?" installed with no
// version to show, and "old" installed in the old folder. The other rows hold a version that is
// shown as it stands.
struct StatusCase
{
    const char* installed;
    const char* latest;
    juce::String status;
};

class CardStatus : public ::testing::TestWithParam<StatusCase>
{
};
} // namespace

TEST_P (CardStatus, FollowsTheInstalledAndTheLatestVersion)
{
    const auto& c = GetParam();
    Inputs in;
    // Login and ownership are fixed so that the two version texts alone decide the status. The
    // busy flags keep the values Inputs starts with.
    in.loggedIn = true;
    in.ownership = account::AccountStatus::owned;
    in.installed = c.installed;
    in.latest = c.latest;
    EXPECT_EQ (cardView (in).status, c.status);
}

// The latest version reaches the status in two cases: nothing is installed, or an installed
// version has a different text. So "1.0.2" against "1.0.2" stays "Installed 1.0.2", while "1.1.0"
// as the latest adds the arrow and "1.1.0 available". For "?" and "old" the latest version makes
// no difference.
INSTANTIATE_TEST_SUITE_P (
    CardRules, CardStatus,
    ::testing::Values (StatusCase { "", "1.1.0", "Not installed" + dot + "v1.1.0" },
                       StatusCase { "", "", "Not installed" },
                       StatusCase { "?", "1.1.0", "Installed" },
                       StatusCase { "?", "", "Installed" },
                       StatusCase { "old", "1.1.0", "In the old folder (~/Library). Update to move it." },
                       StatusCase { "old", "", "In the old folder (~/Library). Update to move it." },
                       StatusCase { "1.0.2", "", "Installed 1.0.2" },
                       StatusCase { "1.0.2", "1.0.2", "Installed 1.0.2" },
                       StatusCase { "1.0.2", "1.1.0", "Installed 1.0.2" + arrow + "1.1.0 available" },
                       // exact text: no ordering, no case folding
                       StatusCase { "1.1.0", "1.0.2", "Installed 1.1.0" + arrow + "1.0.2 available" },
                       StatusCase { "1.0.0-RC", "1.0.0-rc", "Installed 1.0.0-RC" + arrow + "1.0.0-rc available" }));

namespace
{
// Rows fill these fields by position, so the order here must match the table's columns. Swapping
// two neighbouring bools would still compile and quietly test something else.
struct ViewCase
{
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores, as GoogleTest demands.
    const char* name;
    bool loggedIn;
    account::AccountStatus::State ownership;
    const char* installed;
    const char* latest;
    // busy means this card has a job, and installing tells a running job ("Installing...") from a
    // waiting one ("Queued"). installerBusy alone means the job belongs to another card, which
    // disables this card's buttons but keeps their texts.
    bool busy, installing, installerBusy;

    const char* badge;
    // Logging out hides the main button unless the card is busy: LoggedOutBusy still shows
    // "Installing...".
    bool mainVisible;
    const char* mainText;
    bool mainEnabled;
    MainAction action;
    bool removeVisible, removeEnabled;
    // An installed card counts as installed whatever the login or ownership, but an update counts
    // only for an owned one. NotOwnedInstalledOld has 1.0 against 1.1 and still expects false for
    // update.
    bool countsInstalled, update;
    // Indexed by the numeric value of Tab. In the logged-in rows the first entry is true, the
    // second equals countsInstalled and the third equals update; logged out, all three are false.
    bool tabs[3];
};

class CardButtons : public ::testing::TestWithParam<ViewCase>
{
};

constexpr auto owned = account::AccountStatus::owned;
constexpr auto notOwned = account::AccountStatus::notOwned;
constexpr auto out = account::AccountStatus::loggedOut;
constexpr auto install = MainAction::install;
constexpr auto buy = MainAction::buy;
constexpr auto none = MainAction::none;
} // namespace

// Runs one row through cardView and shownOnTab. For OwnedOutdated, 1.0 against 1.1 gives an
// enabled "Update"; with the latest version empty the same card gives a disabled "Reinstall",
// since no difference can be seen and there is no version to offer.
TEST_P (CardButtons, GiveTheActionBadgeCountsAndVisibility)
{
    const auto& c = GetParam();
    Inputs in { c.loggedIn, c.ownership, c.installed, c.latest, c.busy, c.installing, c.installerBusy };
    auto v = cardView (in);
    EXPECT_EQ (v.badge, c.badge);
    EXPECT_EQ (v.mainVisible, c.mainVisible);
    // Text and enabled state are compared only for a visible button, so cardView is free to leave
    // anything in them when it hides one. The remove button below is treated the same way.
    if (c.mainVisible)
    {
        EXPECT_EQ (v.mainText, c.mainText);
        EXPECT_EQ (v.mainEnabled, c.mainEnabled);
    }
    // Compared even for a hidden or disabled button. A Buy disabled by another card's job keeps
    // the action buy, whereas a busy card and a logged-out one give none.
    EXPECT_EQ (v.mainAction, c.action);
    EXPECT_EQ (v.removeVisible, c.removeVisible);
    if (c.removeVisible)
    {
        EXPECT_EQ (v.removeEnabled, c.removeEnabled);
    }
    EXPECT_EQ (v.installed, c.countsInstalled);
    EXPECT_EQ (v.updateAvailable, c.update);
    for (int tab = 0; tab < 3; ++tab)
        EXPECT_EQ (shownOnTab (v, c.loggedIn, static_cast<Tab> (tab)), c.tabs[tab]) << "tab " << tab;
    // A value just past the three tabs must list no card, so shownOnTab needs a false answer for
    // values it does not know.
    EXPECT_FALSE (shownOnTab (v, c.loggedIn, static_cast<Tab> (3)));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P (CardRules, CardButtons, ::testing::Values (
    //        name                       in     own       inst     latest  busy   inst'g ibusy  badge        main   text            en     action   rm     rmEn   count  upd    tabs
    ViewCase { "OwnedNotInstalled",      true,  owned,    "",      "1.1",  false, false, false, "",          true,  "Install",      true,  install, false, false, false, false, { true, false, false } },
    ViewCase { "OwnedNoCatalogueYet",    true,  owned,    "",      "",     false, false, false, "",          true,  "Install",      false, install, false, false, false, false, { true, false, false } },
    ViewCase { "OwnedOutdated",          true,  owned,    "1.0",   "1.1",  false, false, false, "",          true,  "Update",       true,  install, true,  true,  true,  true,  { true, true, true } },
    ViewCase { "OwnedCurrent",           true,  owned,    "1.1",   "1.1",  false, false, false, "",          true,  "Reinstall",    true,  install, true,  true,  true,  false, { true, true, false } },
    ViewCase { "OwnedInstalledNoCat",    true,  owned,    "1.0",   "",     false, false, false, "",          true,  "Reinstall",    false, install, true,  true,  true,  false, { true, true, false } },
    ViewCase { "OwnedUnrecorded",        true,  owned,    "?",     "1.1",  false, false, false, "",          true,  "Reinstall",    true,  install, true,  true,  true,  false, { true, true, false } },
    ViewCase { "OwnedOldFolder",         true,  owned,    "old",   "1.1",  false, false, false, "",          true,  "Update",       true,  install, true,  true,  true,  true,  { true, true, true } },
    ViewCase { "OwnedOldFolderNoCat",    true,  owned,    "old",   "",     false, false, false, "",          true,  "Reinstall",    false, install, true,  true,  true,  false, { true, true, false } },
    ViewCase { "NotOwnedNotInstalled",   true,  notOwned, "",      "1.1",  false, false, false, "Not owned", true,  "Buy",          true,  buy,     false, false, false, false, { true, false, false } },
    ViewCase { "NotOwnedInstalledOld",   true,  notOwned, "1.0",   "1.1",  false, false, false, "Not owned", true,  "Buy",          true,  buy,     true,  true,  true,  false, { true, true, false } },
    ViewCase { "BuyWhileInstallerBusy",  true,  notOwned, "",      "1.1",  false, false, true,  "Not owned", true,  "Buy",          false, buy,     false, false, false, false, { true, false, false } },
    ViewCase { "OtherCardWhileBusy",     true,  owned,    "1.0",   "1.1",  false, false, true,  "",          true,  "Update",       false, install, true,  false, true,  true,  { true, true, true } },
    ViewCase { "Queued",                 true,  owned,    "1.0",   "1.1",  true,  false, true,  "",          true,  "Queued",       false, none,    false, false, true,  true,  { true, true, true } },
    ViewCase { "Installing",             true,  owned,    "",      "1.1",  true,  true,  true,  "",          true,  "Installing...", false, none,   false, false, false, false, { true, false, false } },
    ViewCase { "QueuedNotOwned",         true,  notOwned, "",      "1.1",  true,  false, true,  "Not owned", true,  "Queued",       false, none,    false, false, false, false, { true, false, false } },
    ViewCase { "LoggedOut",              false, out,      "",      "1.1",  false, false, false, "",          false, "",             false, none,    false, false, false, false, { false, false, false } },
    ViewCase { "LoggedOutInstalled",     false, out,      "1.0",   "1.1",  false, false, false, "",          false, "",             false, none,    true,  true,  true,  false, { false, false, false } },
    ViewCase { "LoggedOutBusy",          false, out,      "1.0",   "1.1",  true,  true,  true,  "",          true,  "Installing...", false, none,   false, false, true,  false, { false, false, false } }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });
// clang-format on

TEST (CardRules, AnyBusyInstallerDisablesEveryButton)
{
    // Walks 2 x 4 x 3 x 2 = 48 combinations, so the rule also holds for mixes the table has no row
    // for.
    for (auto ownership : { owned, notOwned })
        for (const char* installed : { "", "?", "old", "1.0" })
            for (const char* latest : { "", "1.0", "1.1" })
                for (bool busy : { false, true })
                {
                    // busy is passed for both busy and installing, so this loop covers idle and
                    // installing cards but not queued ones. The last value stays true: the
                    // installer is at work throughout.
                    Inputs in { true, ownership, installed, latest, busy, busy, true };
                    auto v = cardView (in);
                    // A hidden button passes too; what is ruled out is one that can be seen and
                    // pressed.
                    EXPECT_FALSE (v.mainVisible && v.mainEnabled) << installed << " " << latest;
                    EXPECT_FALSE (v.removeVisible && v.removeEnabled) << installed << " " << latest;
                    EXPECT_FALSE (busy && v.removeVisible);
                }
}

TEST (CardRules, TheBusyMainButtonIsAlwaysTheDocumentedOne)
{
    // The Cancel is a control of its own beside it; the main button never turns into one.
    Inputs installing { true, owned, "1.0", "1.1", true, true, true };
    // The same versions on an idle owned card would give "Update", so this also shows that the
    // busy state outranks the version comparison.
    auto v = cardView (installing);
    EXPECT_TRUE (v.mainVisible);
    EXPECT_FALSE (v.mainEnabled);
    EXPECT_EQ (v.mainText, "Installing...");
    EXPECT_EQ (v.mainAction, MainAction::none);
    EXPECT_FALSE (v.removeVisible);

    // Differs from the case above only in the sixth value, installing, which changes the text but
    // neither the disabled state nor the action.
    Inputs queued { true, owned, "1.0", "1.1", true, false, true };
    EXPECT_EQ (cardView (queued).mainText, "Queued");
    EXPECT_FALSE (cardView (queued).mainEnabled);
    EXPECT_EQ (cardView (queued).mainAction, MainAction::none);
}

TEST (CardRules, BuildsTheSummaryAndTheTabBadges)
{
    // The arguments are total, installed and updates, in that order. One update takes the
    // singular, three the plural, and zero is replaced by a phrase of its own.
    EXPECT_EQ (summaryText (6, 2, 1), "6 plug-ins" + dot + "2 installed" + dot + "1 update available");
    EXPECT_EQ (summaryText (6, 0, 0), "6 plug-ins" + dot + "0 installed" + dot + "everything up to date");
    EXPECT_EQ (updatesText (3), "3 updates available");

    // This local hides the MainAction constant of the same name for the rest of the test.
    auto none = tabBadges (6, 0, 0);
    EXPECT_EQ (none.all, "6");
    EXPECT_EQ (none.installed, "0");
    // Zero is treated differently by the two badges: no installed plug-ins reads "0", but no
    // updates leaves the text empty and the accent off.
    EXPECT_EQ (none.updates, "");
    EXPECT_FALSE (none.updatesAccent);

    auto one = tabBadges (6, 2, 1);
    EXPECT_EQ (one.installed, "2");
    EXPECT_EQ (one.updates, "1");
    EXPECT_TRUE (one.updatesAccent);
}
