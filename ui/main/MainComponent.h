#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <optional>

#include "account/AccountSnapshot.h"
#include "account/AccountStore.h"
#include "account/AccountWorker.h"
#include "install/Installer.h"
#include "products/Catalogue.h"
#include "products/Product.h"
#include "ui/main/CardRules.h"
#include "ui/main/CatalogueFlow.h"
#include "ui/main/InstallFlow.h"
#include "ui/main/KeyboardTraversal.h"
#include "ui/main/LoginFlow.h"
#include "ui/main/ProductCard.h"
#include "ui/main/ProductModel.h"
#include "ui/main/UpdateFlow.h"
#include "ui/main/WindowHooks.h"
#include "ui/main/WindowPaint.h"
#include "ui/style/Btn.h"
#include "update/UpdateCard.h"
#include "update/Updater.h"

/** The whole content of the main window (and the picture of snapshot mode): the sidebar
    with its tabs and account card, the header with "Install all" and "Refresh", the
    scrolling grid of product cards, and the footer status line. It owns the account and
    install workers, the self-update state and its card, the `ProductModel` and the cards
    that show it, and the flows that run the window's work: `LoginFlow`, `UpdateFlow`,
    `CatalogueFlow` and `InstallFlow`, each reaching the window only through its
    `WindowHooks`; `KeyboardTraversal` walks it by keyboard, and `windowpaint` draws what it
    draws itself. `refresh` reads the account record once, and the bundle folders and the
    registry, into the model and brings every control up to date; layout and painting use
    what it read and touch no file. The window observes the model: a job's news becomes
    the status line, and a change of the queue or of a job's stage a refresh.

    Threads: everything here is called on the message thread only, the members included.

    Results that arrive after the component is gone: each flow drops the results of the
    work it started once it is destroyed (the catalogue fetch, stopped and joined by its
    flow, drops its own), and the `Updater` guards its results itself. The workers post to
    the message thread, where this component is destroyed too, so a posted call either runs
    before the destructor starts or finds its flow gone; it can never run halfway through.
    The destructor first signals both worker threads to stop, then lets the members go in
    their order: the installer and the account worker, first of the members, are the last
    to go, each waiting for its thread. No thread is killed: every wait of a worker watches
    its stop flag, so each join takes a moment (within the 5 s and 4 s bounds the tests
    hold them to). */
class MainComponent : public juce::Component,
                      public juce::Timer,
                      private ProductModel::Listener
{
public:
    /** The container of the cards inside the scroll view; the main component places them. */
    struct Grid : juce::Component
    {
        ~Grid() override;
    };

    MainComponent();
    ~MainComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Tab and Shift-Tab while no button has the focus start the Tab order at its first or
        last button; a button with the focus passes Tab on by itself. */
    bool keyPressed (const juce::KeyPress& key) override;

    /** What a person can do at the window, for the snapshot mode and the benchmark; each
        acts at once, as the click's handler does. Message thread. */
    void clickLogin();
    void clickInstallAll();
    /** A card's "Remove", as a person's click reaches it. */
    void clickRemove (const juce::String& productId);
    /** The update card's click: starts the offered update unless none is offered or one runs. */
    void startOfferedUpdate();
    /** The account card's click: the menu opens above it. */
    void openAccountMenu();
    /** The timer's steps, `ticks` of them at once, as 30 ms apart each: the hover easing, and
        every fiftieth the housekeeping (refresh, the six-hourly update check). */
    void advanceTimer (int ticks);

    /** True from a login's start until its outcome arrives. */
    bool isWaitingForBrowser() const;

    /** Places the visible cards and sizes the grid from the scroll view's size. */
    void layoutGrid();

    /** Brings every control and card up to date with the account, installed, catalogue and queue state. */
    void refresh();

    /** Sets the footer status line; an empty text clears it. */
    void setMessage (const juce::String& text, bool isError);

    /** Click handler of the three tabs (0 "All plug-ins", 1 "Installed", 2 "Updates"). */
    void selectTab (int index);

    /** Whether the account record read at the last refresh is a login. */
    bool isLoggedIn() const;

    /** Opens a page of the maker's web site: "" is the shop, "/#account" the account page. */
    std::function<void (const juce::String& address)> openPage;

    /** The self-update state and its card in the sidebar. */
    const update::Updater& selfUpdate() const { return updater; }
    const update::UpdateCard& selfUpdateCard() const { return updateCard; }

    /** The products: their disk, service and job state, the queue and the one installing now. */
    ProductModel& productModel() { return model; }
    const ProductModel& productModel() const { return model; }

    /** True while the installer's thread runs a job. */
    bool isInstalling() const { return installer.isBusy(); }

    /** The versions and prices of the last catalogue reply. */
    const products::CatalogueMap& catalogueEntries() const { return catalogue.entries(); }

private:
    /** The tests read and click the window through it beyond what the application does. */
    friend class WindowProbe;

    /** The card of a product id, or null. */
    ProductCard* findRow (const juce::String& productId) const;

    /** The footer's install-folder text: the VST3 folder with the profile folder shown as "~". */
    static juce::String installFolderText (const juce::File& vst3, const juce::File& profile);

    // One order across the sections below, which is the members' order of construction
    // and (reversed) of destruction.
    cardrules::Tab selectedTab = cardrules::Tab::all;
    int tickCount = 0;
    juce::String summary;
    juce::String serviceBaseUrl;
    account::AccountWorker accountWorker;

    install::Installer installer;
    ProductModel model { installer, [this]
                         { return accountWorker.downloadCredential(); } };
    juce::OwnedArray<ProductCard> rows;
    CatalogueFlow catalogue { serviceBaseUrl, windowHooks() };
    InstallFlow installs { installer, model, windowHooks() };

    juce::String message;
    bool messageIsError = false;
    LoginFlow login { accountWorker, windowHooks() };

    Btn loginButton { Btn::primary };
    Btn accountButton { Btn::account };
    Btn installAllButton { Btn::primary };
    Btn refreshButton { Btn::outline };
    Btn allTab { Btn::nav };
    Btn installedTab { Btn::nav };
    Btn updatesTab { Btn::nav };
    Btn shopButton { Btn::nav };
    update::Updater updater;
    update::UpdateCard updateCard;
    UpdateFlow update { updater, updateCard, windowHooks() };
    std::unique_ptr<Grid> grid;
    juce::Viewport viewport;
    KeyboardTraversal keyboard;

    void timerCallback() override;
    void modelChanged() override;
    void jobNews (const JobNews& news) override;
    /** The account and catalogue as they stand now, into the model. */
    void readServiceState();
    WindowHooks windowHooks();
    /** What `paint` shows now. */
    windowpaint::Face face() const;

    juce::Image logo;
    account::AccountStore accountStore;
    account::AccountSnapshot account;             // the record as the last refresh read it
    juce::String installFolderLine;               // the footer's folder text as of the last refresh
    std::optional<windowpaint::Face> lastPainted; // what `paint` showed at the last refresh

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
