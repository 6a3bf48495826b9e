#pragma once

#include "core/ReceiverGuard.h"
#include "install/Installer.h"
#include "ui/main/ProductCard.h"
#include "ui/main/ProductModel.h"
#include "ui/main/WindowHooks.h"

/** What the cards' clicks do: the main button's Install, Update, Reinstall (into the
    model's queue) or Buy, the Cancel of a queued or downloading product, and "Remove",
    which runs on the install worker while it is idle.

    Threads: message thread only. A removal's result that arrives once the flow is gone
    is dropped. */
class InstallFlow
{
public:
    /** Everything given here outlives the flow. */
    InstallFlow (install::Installer& installer, ProductModel& model, WindowHooks window);
    ~InstallFlow();

    /** The card's clicks, as the card lets them through. */
    void cardClicked (ProductCard& card, ProductCard::Control control);

private:
    void removeClicked (const products::Product& product);
    void onRemovalDone (const products::Product& product, bool removed, const juce::String& error);

    install::Installer& installer;
    ProductModel& model;
    const WindowHooks window;
    core::ReceiverGuard alive;

    JUCE_DECLARE_NON_COPYABLE (InstallFlow)
};
