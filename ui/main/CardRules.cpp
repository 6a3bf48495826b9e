/*
 * Derives a card's texts, buttons and flags from the account, the installed version, the catalogue
 * and the install queue, then the tabs, counts and titles around the cards. cardView does the
 * deciding; shownOnTab reads the flags it set, and the text functions take plain counts. Nothing
 * is stored, so the same inputs give the same result.
 */
#include "ui/main/CardRules.h"

namespace cardrules
{
// The separators hold bytes beyond ASCII, so they must be decoded as UTF-8 explicitly.
static const juce::String dotSeparator = juce::String::fromUTF8 ("  \xc2\xb7  ");
static const juce::String arrowSeparator = juce::String::fromUTF8 ("  \xe2\x86\x92  ");

// The marks "?" and "old" are tested before any comparison, since they are not versions and must
// not be shown as such.
static juce::String statusLine (const juce::String& installed, const juce::String& latest)
{
    if (installed.isEmpty())
        return latest.isNotEmpty() ? "Not installed" + dotSeparator + "v" + latest : juce::String ("Not installed");
    if (installed == "?")
        return "Installed";
    if (installed == "old")
        return "In the old folder (~/Library). Update to move it.";
    if (latest.isEmpty() || latest == installed)
        return "Installed " + installed;
    return "Installed " + installed + arrowSeparator + latest + " available";
}

View cardView (const Inputs& in)
{
    View v;
    const bool owned = in.ownership == account::AccountStatus::owned;
    // Compares for equality, not order. "old" differs from any version and so offers an update,
    // while "?" does not. An empty installed version differs too, hence the extra test in
    // updateAvailable.
    const bool differsFromLatest = in.latest.isNotEmpty() && in.installed != in.latest && in.installed != "?";
    const bool buttonsEnabled = ! in.installerBusy;

    v.installed = in.installed.isNotEmpty();
    v.updateAvailable = v.installed && differsFromLatest && owned;
    v.badge = in.loggedIn && ! owned ? "Not owned" : "";
    v.status = statusLine (in.installed, in.latest);

    // Comes first, so a queued or installing card shows its progress whatever the account says,
    // with no action to click.
    if (in.busy)
    {
        v.mainVisible = true;
        v.mainEnabled = false;
        v.mainText = in.installing ? "Installing..." : "Queued";
    }
    else if (in.loggedIn && owned)
    {
        v.mainVisible = true;
        // With latest "1.1": nothing installed gives Install, "1.0" Update, "1.1" Reinstall.
        v.mainText = in.installed.isEmpty() ? "Install" : (differsFromLatest ? "Update" : "Reinstall");
        v.mainEnabled = in.latest.isNotEmpty() && buttonsEnabled;
        v.mainAction = MainAction::install;
    }
    else if (in.loggedIn)
    {
        v.mainVisible = true;
        v.mainText = "Buy";
        v.mainEnabled = buttonsEnabled;
        v.mainAction = MainAction::buy;
    }
    else
    {
        // Logged out, the main button keeps its default of hidden.
        v.mainEnabled = buttonsEnabled;
    }

    v.removeVisible = v.installed && ! in.busy;
    v.removeEnabled = buttonsEnabled;
    return v;
}

bool shownOnTab (const View& view, bool loggedIn, Tab selectedTab)
{
    if (! loggedIn)
        return false;
    switch (selectedTab)
    {
        case Tab::all:
            return true;
        case Tab::installed:
            return view.installed;
        case Tab::updates:
            return view.updateAvailable;
    }
    // Reached when a number that is no tab was cast to Tab.
    return false;
}

juce::String updatesText (int updates)
{
    if (updates == 0)
        return "everything up to date";
    return juce::String (updates) + (updates == 1 ? " update available" : " updates available");
}

juce::String summaryText (int cards, int installed, int updates)
{
    return juce::String (cards) + " plug-ins" + dotSeparator + juce::String (installed) + " installed" + dotSeparator
           + updatesText (updates);
}

TabBadges tabBadges (int cards, int installed, int updates)
{
    TabBadges b;
    b.all = juce::String (cards);
    b.installed = juce::String (installed);
    // A count of zero leaves the text empty instead of showing "0".
    b.updates = updates >= 1 ? juce::String (updates) : juce::String();
    b.updatesAccent = updates > 0;
    return b;
}

juce::String tabTitle (Tab selectedTab)
{
    switch (selectedTab)
    {
        case Tab::installed:
            return "Installed";
        case Tab::updates:
            return "Updates";
        case Tab::all:
            break;
    }
    return "All plug-ins";
}
} // namespace cardrules
