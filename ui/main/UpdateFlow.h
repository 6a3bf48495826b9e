#pragma once

#include "core/ReceiverGuard.h"
#include "ui/main/WindowHooks.h"
#include "update/UpdateCard.h"
#include "update/Updater.h"

/** The program's own update as the window runs it: the checks (at the start, on "Refresh"
    and every six hours), the update card shown while one is offered or downloading, the
    card's click and Cancel, and the status messages of the download.

    Threads: message thread only. The `Updater` posts its results there and guards them
    itself; this flow also drops those that reach it once it is gone. */
class UpdateFlow
{
public:
    /** Points `card` at `updater` and takes the card's click and Cancel, until the flow is
        destroyed; both outlive the flow. */
    UpdateFlow (update::Updater& updater, update::UpdateCard& card, WindowHooks window);
    ~UpdateFlow();

    /** Asks for the manifest; the card is shown or hidden, and the window laid out again,
        once it is answered. */
    void startUpdateCheck();

    /** The card's click, as a person would make it: starts the offered update unless none is
        offered or one runs already. */
    void startOfferedUpdate();

    /** One housekeeping step of a window (every 1.5 s). Every 14400th step of all the
        windows of the process (six hours) starts a check, unless a download runs. */
    void housekeepingStep();

    /** The sentence added to a failed update, naming the web site's domain. */
    static juce::String websiteSentence (const juce::String& siteAddress);

private:
    void onUpdateChecked();
    void onUpdateCardClicked();
    void onUpdateFinished (bool ok, const juce::String& text);

    update::Updater& updater;
    update::UpdateCard& updateCard;
    const WindowHooks window;
    core::ReceiverGuard alive;

    JUCE_DECLARE_NON_COPYABLE (UpdateFlow)
};
