#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "account/AccountSnapshot.h"
#include "account/AccountStore.h"
#include "account/AccountWorker.h"
#include "install/InstallQueue.h"
#include "install/Installer.h"
#include "products/Catalogue.h"
#include "products/Product.h"
#include "ui/main/CardRules.h"
#include "ui/main/ProductCard.h"
#include "ui/style/Btn.h"
#include "update/UpdateCard.h"
#include "update/Updater.h"

/** The whole content of the main window (and the picture of snapshot mode): the sidebar
    with its tabs and account card, the header with "Install all" and "Refresh", the
    scrolling grid of product cards, and the footer status line. It owns the account and
    install workers, the self-update state and its card, the catalogue and the install
    queue. `refresh` reads the account record once, and the bundle folders and the
    registry, and brings every control up to date; layout and painting use what it read
    and touch no file.

    Threads: everything here is called on the message thread only, the members included.

    Results that arrive after the component is gone: every callback handed to a worker, to
    the catalogue fetch or to a menu captures a `SafePointer` to this component (made here,
    on the message thread) and does nothing once it reads null. The workers post those
    callbacks to the message thread, where this component is destroyed too, so a posted
    call either runs before the destructor starts or finds the pointer already cleared; it
    can never run halfway through. The `Updater` guards its own results with a receiver
    guard, which its destructor cuts. The destructor first signals both worker threads to
    stop, then lets the members go in the documented order: the installer and the account
    worker each wait for their thread before the component base, and with it the weak
    reference, goes. No thread is killed: every wait of a worker watches its stop flag, so
    each join takes a moment (within the 5 s and 4 s bounds the tests hold them to). */
class MainComponent : public juce::Component,
                      public juce::Timer,
                      private juce::FocusChangeListener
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

    /** Every click in the process lands here too: it hides the focus ring. */
    void mouseDown (const juce::MouseEvent& event) override;

    /** What a person can do at the window, for the snapshot mode and the tests; each acts
        at once, as the click's handler does. Message thread. */
    void clickLogin();
    void clickInstallAll();
    void clickRefresh();
    void clickShop();
    /** The main button (Install, Update, Reinstall or Buy) or Remove of a product's card. */
    void clickCardButton (const juce::String& productId);
    void clickRemove (const juce::String& productId);
    /** The update card's click: starts the offered update unless none is offered or one runs. */
    void startOfferedUpdate();
    /** The account card's click: the menu opens above it; its choice arrives in `accountMenuChosen`. */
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

    /** A card's Install, Update or Reinstall: queues the product once and starts what can start. */
    void enqueueInstall (const juce::String& productId);

    /** The account menu's choices, as `PopupMenu` reports them (0 when dismissed). */
    enum MenuItem
    {
        myAccountItem = 1,
        logOutItem = 2
    };
    void accountMenuChosen (int result);

    /** Whether the account record read at the last refresh is a login. */
    bool isLoggedIn() const;

    /** The card of a product id, or null. */
    ProductCard* findRow (const juce::String& productId) const;

    /** Opens a page of the maker's web site: "" is the shop, "/#account" the account page. */
    std::function<void (const juce::String& address)> openPage;

    /** The footer's install-folder text: the VST3 folder with the profile folder shown as "~". */
    static juce::String installFolderText (const juce::File& vst3, const juce::File& profile);

    /** The sentence added to a failed self-update, naming the web site's domain. */
    static juce::String websiteSentence (const juce::String& siteAddress);

    /** The status line after a logout, and the welcome panel's invitation. */
    static const char* const loggedOutMessage;
    static const char* const welcomeInvitation;

    /** The footer's status text and whether it shows as an error. */
    juce::String statusMessage() const;
    bool statusIsError() const;

    /** The line under the header title ("6 plug-ins  ·  0 installed  ·  ..."). */
    juce::String summaryLine() const;

    /** The selected sidebar tab (0 "All plug-ins", 1 "Installed", 2 "Updates"). */
    int currentTab() const;

    /** The window's buttons, for reading their state (text, bounds, visibility, badge). */
    enum class Control
    {
        login,
        account,
        installAll,
        refresh,
        allTab,
        installedTab,
        updatesTab,
        shop
    };
    const Btn& control (Control which) const;

    /** The product cards in the product table's order. The list is the window's; the cards
        may be read and, by the tests and the pictures, given a hover or a picture. */
    const juce::OwnedArray<ProductCard>& cards() const { return rows; }

    /** The scroll view of the cards and the grid inside it. */
    const juce::Viewport& cardView() const { return viewport; }
    const juce::Component& cardGrid() const { return *grid; }

    /** Scrolls the list of cards as a person's wheel or scroll bar does. */
    void scrollCardsTo (int y);

    /** The self-update state and its card in the sidebar. */
    const Updater& selfUpdate() const { return updater; }
    const UpdateCard& selfUpdateCard() const { return updateCard; }

    /** The products waiting for the installer and the one installing now. */
    const InstallQueue& pendingInstalls() const { return installQueue; }

    /** True while the installer's thread runs a job. */
    bool isInstalling() const { return installer.isBusy(); }

    /** The versions and prices of the last catalogue reply. */
    const CatalogueMap& catalogueEntries() const { return catalogue; }

private:
    // One order across the sections below, which is the members' order of construction
    // and (reversed) of destruction.
    int selectedTab = 0;
    int tickCount = 0;
    juce::String summary;
    juce::String serviceBaseUrl;
    AccountWorker accountWorker;

    Installer installer;
    juce::OwnedArray<ProductCard> rows;
    CatalogueMap catalogue;
    /** Whether a catalogue reply has been read since the window opened. */
    bool catalogueRead = false;
    /** The products waiting for the installer and the one whose job runs now. */
    InstallQueue installQueue { installer, queueHooks() };

    juce::String message;
    bool messageIsError = false;

    Btn loginButton { Btn::primary };
    Btn accountButton { Btn::account };
    Btn installAllButton { Btn::primary };
    Btn refreshButton { Btn::outline };
    Btn allTab { Btn::nav };
    Btn installedTab { Btn::nav };
    Btn updatesTab { Btn::nav };
    Btn shopButton { Btn::nav };
    Updater updater;
    UpdateCard updateCard;
    std::unique_ptr<Grid> grid;
    juce::Viewport viewport;

    /** The catalogue fetch in flight; stopped and joined first when the window goes. */
    network::BackgroundRequest catalogueFetch;

    void timerCallback() override;
    /** Scrolls a card that takes the keyboard focus into view. */
    void globalFocusChanged (juce::Component* focused) override;
    void startCatalogueFetch();
    void startUpdateCheck();
    void onUpdateChecked();
    void onLoginClicked();
    void onLoginDone (bool ok, const juce::String& code);
    void showAccountMenu();
    void onLogoutDone();
    void onUpdateCardClicked();
    void onUpdateFinished (bool ok, const juce::String& text);
    InstallQueue::Hooks queueHooks();
    void mainButtonClicked (ProductCard& row);
    void removeClicked (ProductCard& row);
    void onRemovalDone (const Product& product, bool removed, const juce::String& error);
    void updateRow (ProductCard& row, bool loggedIn, const juce::String& installed, int& installedCount, int& updateCount);
    bool isInstallBusy (const juce::String& productId) const;
    juce::String paintedState (bool loggedIn, bool installerBusy) const;

    bool waitingForBrowser = false;
    juce::Image logo;
    AccountStore accountStore;
    AccountSnapshot account;        // the record as the last refresh read it
    juce::String installFolderLine; // the footer's folder text as of the last refresh
    juce::Component::SafePointer<juce::Component> lastFocusStop;
    juce::String lastPainted; // what `paint` showed at the last refresh

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
