#pragma once

#include "account/AccountWorker.h"
#include "core/ReceiverGuard.h"
#include "install/InstallQueue.h"
#include "install/Installer.h"
#include "ui/main/CatalogueFlow.h"
#include "ui/main/ProductCard.h"
#include "ui/main/WindowHooks.h"

/** The window's installs and removals: the install queue with its hooks into the cards and
    the window, "Install all", the cards' main buttons (Install, Update, Reinstall, Buy and
    a download's Cancel) and their "Remove".

    Threads: message thread only. The installer posts its reports there; the queue drops
    those that arrive once it is gone, and this flow those of a removal. */
class InstallFlow
{
public:
    /** Everything given here outlives the flow; `cards` is read when a click or a report
        needs it, so it may be filled after construction. */
    InstallFlow (install::Installer& installer, account::AccountWorker& accountWorker, const CatalogueFlow& catalogue,
                 const juce::OwnedArray<ProductCard>& cards, WindowHooks window);
    ~InstallFlow();

    /** A card's Install, Update or Reinstall: queues the product once and starts what can start. */
    void enqueueInstall (const juce::String& productId);

    /** "Install all": queues every owned product not installed at the catalogue's version. */
    void installAll();

    /** The click handlers of a card's two buttons; what the main one does follows the card's
        `mainAction`. A removal runs on the install worker, and only while it is idle. */
    void mainButtonClicked (ProductCard& row);
    void removeClicked (ProductCard& row);

    /** Queued or installing. */
    bool isInstallBusy (const juce::String& productId) const;

    /** The products waiting for the installer and the one installing now. */
    const install::InstallQueue& pendingInstalls() const { return installQueue; }

private:
    install::InstallQueue::Hooks queueHooks();
    void onRemovalDone (const products::Product& product, bool removed, const juce::String& error);

    install::Installer& installer;
    account::AccountWorker& accountWorker;
    const CatalogueFlow& catalogue;
    const juce::OwnedArray<ProductCard>& rows;
    const WindowHooks window;
    /** The products waiting for the installer and the one whose job runs now. */
    install::InstallQueue installQueue { installer, queueHooks() };
    core::ReceiverGuard alive;

    JUCE_DECLARE_NON_COPYABLE (InstallFlow)
};
