#include "ui/main/InstallFlow.h"

#include "core/SupportLog.h"
#include "network/ServiceUrls.h"

InstallFlow::InstallFlow (install::Installer& i, ProductModel& m, WindowHooks hooks)
    : installer (i), model (m), window (std::move (hooks))
{
}

InstallFlow::~InstallFlow() { alive.cut(); }

void InstallFlow::cardClicked (ProductCard& card, ProductCard::Control control)
{
    const auto& product = card.product();
    switch (control)
    {
        case ProductCard::Control::main:
            if (card.mainAction() == cardrules::MainAction::install)
                model.enqueue (product.id);
            else if (card.mainAction() == cardrules::MainAction::buy)
                window.openPage (siteBaseUrl() + "/#p-" + product.id);
            break;
        case ProductCard::Control::cancel:
            core::SupportLog::add ("install " + product.id + ": cancel asked for");
            model.cancel (product.id);
            break;
        case ProductCard::Control::remove:
            removeClicked (product);
            break;
    }
}

void InstallFlow::removeClicked (const products::Product& product)
{
    // On the install worker, as the deletion of a large bundle on a slow disk would
    // freeze the window; it takes the lock without waiting, so a held lock is said at once.
    if (installer.isBusy())
        return;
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
    model.startNextInstall();
}
