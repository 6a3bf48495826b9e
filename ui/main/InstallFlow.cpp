#include "ui/main/InstallFlow.h"

#include "core/SupportLog.h"
#include "network/ServiceUrls.h"

InstallFlow::InstallFlow (install::Installer& i, account::AccountWorker& a, const CatalogueFlow& c, const juce::OwnedArray<ProductCard>& cards,
                          WindowHooks hooks)
    : installer (i), accountWorker (a), catalogue (c), rows (cards), window (std::move (hooks))
{
    // The downloading card's Cancel turns back into "Installing..." once placing begins.
    installer.onStateChanged = [this]
    { window.refresh(); };
}

InstallFlow::~InstallFlow()
{
    alive.cut();
    installer.onStateChanged = nullptr;
}

void InstallFlow::enqueueInstall (const juce::String& productId) { installQueue.enqueue (productId); }

void InstallFlow::installAll() { installQueue.installAll(); }

bool InstallFlow::isInstallBusy (const juce::String& productId) const
{
    return installQueue.isInstalling (productId) || installQueue.isQueued (productId);
}

install::InstallQueue::Hooks InstallFlow::queueHooks()
{
    // The queue is a member, destroyed before everything these hooks reach, and it drops
    // the installer's reports once it is gone; so these hooks only ever meet a whole window.
    install::InstallQueue::Hooks hooks;
    hooks.setMessage = [this] (const juce::String& text, bool isError)
    { window.setMessage (text, isError); };
    hooks.refresh = [this]
    { window.refresh(); };
    hooks.setRowProgress = [this] (const juce::String& id, double fraction)
    {
        if (auto* row = findCard (rows, id))
        {
            row->progress = fraction;
            row->repaint();
        }
    };
    hooks.hasRow = [this] (const juce::String& id)
    { return findCard (rows, id) != nullptr; };
    hooks.downloadCredential = [this]
    { return accountWorker.downloadCredential(); };
    hooks.rowIds = [this]
    { return productIdsOf (rows); };
    hooks.owned = [this] (const juce::String& id)
    { return accountWorker.accountStatus (id).state == account::AccountStatus::owned; };
    hooks.catalogueVersion = [this] (const juce::String& id)
    { return catalogue.versionOf (id); };
    hooks.catalogueKnown = [this]
    { return catalogue.isRead(); };
    return hooks;
}

void InstallFlow::mainButtonClicked (ProductCard& row)
{
    switch (row.mainAction)
    {
        case cardrules::MainAction::install:
            enqueueInstall (row.product.id);
            break;
        case cardrules::MainAction::buy:
            window.openPage (siteBaseUrl() + "/#p-" + row.product.id);
            break;
        case cardrules::MainAction::cancel:
            core::SupportLog::add ("install " + row.product.id + ": cancel asked for");
            installer.cancel();
            window.refresh();
            break;
        case cardrules::MainAction::none:
            break;
    }
}

void InstallFlow::removeClicked (ProductCard& row)
{
    // On the install worker, as the deletion of a large bundle on a slow disk would
    // freeze the window; it takes the lock without waiting, so a held lock is said at once.
    if (installer.isBusy())
        return;
    const auto product = row.product;
    installer.startRemoval (product,
                            [this, guard = alive, product] (bool removed, const juce::String& error)
                            {
                                core::SupportLog::add ("remove " + product.id + (removed ? ": removed" : ": failed"));
                                if (! guard.isCut())
                                    onRemovalDone (product, removed, error);
                            });
    window.refresh();
}

void InstallFlow::onRemovalDone (const products::Product& product, bool removed, const juce::String& error)
{
    if (removed)
        window.setMessage (product.name + " removed.", false);
    else
        window.setMessage (error, true);
    window.refresh();
    // An Install pressed meanwhile found the worker busy and waits in the queue.
    installQueue.startNextInstall();
}
