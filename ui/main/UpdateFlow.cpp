/*
 * Links the updater, the update card and the window's message and layout hooks. A check ends in
 * showing or hiding the card; a click on the card starts the download, whose progress repaints the
 * card and whose result becomes a status message. Callbacks handed to the updater carry a copy of
 * the guard and test it before touching the flow.
 */
#include "ui/main/UpdateFlow.h"

#include "network/ServiceUrls.h"

namespace
{
// Counts the housekeeping steps of every window of the process, so the six-hourly check
// keeps its rhythm across windows. Message thread only.
int updateCounter = 0;
constexpr int stepsBetweenChecks = 14400;
} // namespace

UpdateFlow::UpdateFlow (update::Updater& u, update::UpdateCard& card, WindowHooks hooks)
    : updater (u), updateCard (card), window (std::move (hooks))
{
    updateCard.setUpdater (&updater);
    updateCard.onClick = [this]
    { onUpdateCardClicked(); };
    updateCard.onCancel = [this]
    {
        updater.cancelUpdate();
        updateCard.repaint();
    };
}

UpdateFlow::~UpdateFlow()
{
    // Updater callbacks may still arrive after this, and the cut guard makes them return before
    // using the dead object. The card outlives the flow, so its handlers, which capture this, are
    // cleared too.
    alive.cut();
    updateCard.onClick = nullptr;
    updateCard.onCancel = nullptr;
}

void UpdateFlow::startUpdateCheck()
{
    updater.checkForUpdate (
        [this, guard = alive]
        {
            if (! guard.isCut())
                onUpdateChecked();
        });
}

void UpdateFlow::startOfferedUpdate()
{
    if (updater.isUpdateAvailable() && ! updater.isDownloading() && updateCard.onClick)
        updateCard.onClick();
}

void UpdateFlow::housekeepingStep()
{
    // The increment comes first, so steps count during a download as well. A check that falls due
    // then is skipped, not postponed: the next chance is 14400 steps later.
    if (++updateCounter % stepsBetweenChecks == 0 && ! updater.isDownloading())
        startUpdateCheck();
}

void UpdateFlow::onUpdateChecked()
{
    // A running download keeps the card, and with it Cancel, on screen whatever the check found.
    updateCard.setVisible (updater.isUpdateAvailable() || updater.isDownloading());
    window.relayout();
}

void UpdateFlow::onUpdateCardClicked()
{
    window.setMessage ("Downloading " RUZAVIZ_APP_NAME " " + updater.updateVersion() + "...", false);

    updater.startUpdate (
        [this, guard = alive]
        {
            if (! guard.isCut())
                updateCard.repaint();
        },
        [this, guard = alive] (bool ok, const juce::String& text)
        {
            if (! guard.isCut())
                onUpdateFinished (ok, text);
        });
    updateCard.repaint();
}

void UpdateFlow::onUpdateFinished (bool ok, const juce::String& text)
{
    // A Cancel is no failure of the update: the offer stands, and the updater records no
    // failure for it.
    if (ok || updater.lastError().isEmpty())
        window.setMessage (text, false);
    else
        window.setMessage (text + " " + websiteSentence (siteBaseUrl()), true);
    updateCard.repaint();
}

juce::String UpdateFlow::websiteSentence (const juce::String& siteAddress)
{
    auto domain = juce::URL (siteAddress).getDomain();
    // Falls back to the whole address so the sentence still names a place when no domain can be
    // parsed.
    if (domain.isEmpty())
        domain = siteAddress;
    return "You can also download the setup program from " + domain + ".";
}
