#pragma once

#include <juce_core/juce_core.h>

#include "account/AccountStatus.h"

/** How a product card looks for a given state of the account, the installed bundle, the
    catalogue and the install queue, and what the window counts from the cards. Plain
    functions of their inputs, so the whole table of states can be checked directly. */
namespace cardrules
{
/** The sidebar's tabs, by their place there. A number from outside (a click handler's
    index) converts once with `static_cast`; a number that is no tab shows no card. */
enum class Tab
{
    all = 0,
    installed = 1,
    updates = 2
};

/** What the card's main button does when clicked. */
enum class MainAction
{
    none,
    install,
    buy
};

struct Inputs
{
    bool loggedIn = false;
    account::AccountStatus::State ownership = account::AccountStatus::loggedOut;
    juce::String installed; // "" not installed, "?" unrecorded version, else the recorded version
    juce::String latest;    // the catalogue's version; "" when there is none
    bool busy = false;      // queued or installing
    bool installing = false;
    bool installerBusy = false;
};

struct View
{
    juce::String badge, status;

    bool mainVisible = false, mainEnabled = false;
    juce::String mainText;
    MainAction mainAction = MainAction::none;

    bool removeVisible = false, removeEnabled = false;

    bool installed = false;       // counts towards the installed count
    bool updateAvailable = false; // counts towards the update count
};

View cardView (const Inputs& in);

/** Whether the card is shown with the given sidebar tab selected. */
bool shownOnTab (const View& view, bool loggedIn, Tab selectedTab);

/** "everything up to date", "1 update available", "N updates available". */
juce::String updatesText (int updates);

/** The summary line under the header title. */
juce::String summaryText (int cards, int installed, int updates);

/** The count badges of the three tabs. */
struct TabBadges
{
    juce::String all, installed, updates;
    bool updatesAccent = false;
};

TabBadges tabBadges (int cards, int installed, int updates);

/** The sidebar tab names, which are also the header titles. */
juce::String tabTitle (Tab selectedTab);
} // namespace cardrules
