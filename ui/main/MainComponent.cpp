#include "ui/main/MainComponent.h"

#include <cmath>

#include "core/SupportLog.h"
#include "network/ServiceUrls.h"
#include "platform/Browser.h"
#include "platform/KnownFolders.h"
#include "products/InstalledRegistry.h"
#include "ui/main/WindowColours.h"
#include "ui/main/WindowLayout.h"
#include "ui/style/Drawing.h"

namespace
{
const char* const applicationProductId = "diradoz";

using namespace windowcolours;

// Counts the housekeeping steps of every main component in the process, so the six-hourly
// update check keeps its rhythm across windows. Message thread only.
int updateCounter = 0;

using drawing::font;
using drawing::withAlpha;
} // namespace

const char* const MainComponent::loggedOutMessage = "You're logged out. Your installed plug-ins stay installed.";
const char* const MainComponent::welcomeInvitation =
    "Log in to install your plug-ins and keep them up to date.\nYou confirm the login in your web browser.";

MainComponent::Grid::~Grid() = default;

//==============================================================================
MainComponent::MainComponent()
    : openPage ([] (const juce::String& address)
                { platform::openInBrowser (address); }),
      serviceBaseUrl (::serviceBaseUrl()),
      accountWorker (applicationProductId, ::serviceBaseUrl()),
      installer (::serviceBaseUrl()),
      grid (std::make_unique<Grid>())
{
    updateCard.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    // The downloading card's Cancel turns back into "Installing..." once placing begins.
    installer.onStateChanged = [this]
    { refresh(); };

    for (const auto& product : productTable())
    {
        auto* row = rows.add (new ProductCard (product));
        grid->addAndMakeVisible (row);
        // Fixed once: a handler replaced while it runs (refresh inside a click) would destroy itself.
        row->mainButton.onClick = [this, row]
        { mainButtonClicked (*row); };
        row->removeButton.onClick = [this, row]
        { removeClicked (*row); };
    }

    viewport.setViewedComponent (grid.get(), false);
    viewport.setScrollBarsShown (true, false, false, false);
    viewport.setScrollBarThickness (8);
    viewport.getVerticalScrollBar().setColour (juce::ScrollBar::thumbColourId, juce::Colour (0xFF2C2F35));
    addAndMakeVisible (viewport);

    Btn* tabs[] = { &allTab, &installedTab, &updatesTab };
    const char* tabNames[] = { "All plug-ins", "Installed", "Updates" };
    for (int i = 0; i < 3; ++i)
    {
        tabs[i]->setButtonText (tabNames[i]);
        addChildComponent (*tabs[i]);
        tabs[i]->icon = i;
        tabs[i]->onClick = [this, i]
        { selectTab (i); };
    }

    shopButton.setButtonText ("Shop plug-ins");
    shopButton.icon = 3;
    addAndMakeVisible (shopButton);
    shopButton.onClick = [this]
    { openPage (siteBaseUrl()); };

    addChildComponent (loginButton);
    addChildComponent (accountButton);
    addChildComponent (installAllButton);
    addChildComponent (refreshButton);

    loginButton.setButtonText ("Log in");
    loginButton.onClick = [this]
    { onLoginClicked(); };
    accountButton.onClick = [this]
    { showAccountMenu(); };
    installAllButton.setButtonText ("Install all");
    installAllButton.onClick = [this]
    { installQueue.installAll(); };
    refreshButton.setButtonText ("Refresh");
    refreshButton.onClick = [this]
    {
        startCatalogueFetch();
        startUpdateCheck();
    };

    updateCard.updater = &updater;
    addChildComponent (updateCard);
    updateCard.onClick = [this]
    { onUpdateCardClicked(); };
    updateCard.onCancel = [this]
    {
        updater.cancelUpdate();
        updateCard.repaint();
    };

    logo = drawing::embeddedImage ("logo_png");

    // Tab walks the window in reading order: the sidebar's tabs and links, the header's
    // buttons, the cards (by line, then left to right), the welcome panel's login and the
    // account card last. The scroll view itself is no stop.
    setWantsKeyboardFocus (true);
    setFocusContainerType (FocusContainerType::keyboardFocusContainer);
    viewport.setWantsKeyboardFocus (false);
    juce::Component* focusOrder[] = { &allTab, &installedTab, &updatesTab, &updateCard, &shopButton,
                                      &installAllButton, &refreshButton, &viewport, &loginButton, &accountButton };
    for (int i = 0; i < (int) std::size (focusOrder); ++i)
        focusOrder[i]->setExplicitFocusOrder (i + 1);
    juce::Desktop::getInstance().addFocusChangeListener (this);
    juce::Desktop::getInstance().addGlobalMouseListener (this);

    setSize (1120, 720);
    startCatalogueFetch();
    startUpdateCheck();
    refresh();
    startTimer (30);
}

MainComponent::~MainComponent()
{
    // Signal first, so both threads wind down while the rest of the window goes; their
    // destructors (last of the members) then wait for them.
    accountWorker.signalThreadShouldExit();
    installer.signalThreadShouldExit();
    stopTimer();
    juce::Desktop::getInstance().removeGlobalMouseListener (this);
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    updateCard.onClick = nullptr;
    updateCard.onCancel = nullptr;
    // The members follow in reverse order (the workers' waits all watch their stop flags,
    // so each joins within a moment): catalogue fetch, viewport, grid, update card, updater, buttons,
    // queue, catalogue, cards (last first), installer, account worker.
}

//==============================================================================
void MainComponent::clickLogin() { loginButton.onClick(); }
void MainComponent::clickInstallAll() { installAllButton.onClick(); }
void MainComponent::clickRefresh() { refreshButton.onClick(); }
void MainComponent::clickShop() { shopButton.onClick(); }
void MainComponent::openAccountMenu() { accountButton.onClick(); }

void MainComponent::clickCardButton (const juce::String& productId)
{
    if (auto* row = findRow (productId))
        row->mainButton.onClick();
}

void MainComponent::clickRemove (const juce::String& productId)
{
    if (auto* row = findRow (productId))
        row->removeButton.onClick();
}

void MainComponent::startOfferedUpdate()
{
    if (updater.isUpdateAvailable() && ! updater.isDownloading() && updateCard.onClick)
        updateCard.onClick();
}

void MainComponent::advanceTimer (int ticks)
{
    for (int i = 0; i < ticks; ++i)
        timerCallback();
}

bool MainComponent::isWaitingForBrowser() const { return waitingForBrowser; }
juce::String MainComponent::statusMessage() const { return message; }
bool MainComponent::statusIsError() const { return messageIsError; }
juce::String MainComponent::summaryLine() const { return summary; }
int MainComponent::currentTab() const { return selectedTab; }

const Btn& MainComponent::control (Control which) const
{
    switch (which)
    {
        case Control::login:
            return loginButton;
        case Control::account:
            return accountButton;
        case Control::installAll:
            return installAllButton;
        case Control::refresh:
            return refreshButton;
        case Control::allTab:
            return allTab;
        case Control::installedTab:
            return installedTab;
        case Control::updatesTab:
            return updatesTab;
        case Control::shop:
            return shopButton;
    }
    return loginButton;
}

void MainComponent::scrollCardsTo (int y) { viewport.setViewPosition (0, y); }

//==============================================================================
void MainComponent::startCatalogueFetch()
{
    juce::Component::SafePointer<MainComponent> self (this);
    fetchCatalogue (catalogueFetch, serviceBaseUrl,
                    [self] (const juce::var& reply)
                    {
                        if (auto* mc = self.getComponent())
                        {
                            if (applyCatalogue (mc->catalogue, reply))
                                mc->catalogueRead = true;
                            else
                                mc->setMessage (catalogueUnavailableMessage, true);
                            mc->refresh();
                        }
                    });
}

void MainComponent::startUpdateCheck()
{
    juce::Component::SafePointer<MainComponent> self (this);
    updater.checkForUpdate (
        [self]
        {
            if (auto* mc = self.getComponent())
                mc->onUpdateChecked();
        });
}

void MainComponent::onUpdateChecked()
{
    updateCard.setVisible (updater.isUpdateAvailable() || updater.isDownloading());
    resized();
    repaint();
}

bool MainComponent::isLoggedIn() const { return account.isLoggedIn(); }

ProductCard* MainComponent::findRow (const juce::String& productId) const
{
    for (auto* row : rows)
        if (row->product.id == productId)
            return row;
    return nullptr;
}

bool MainComponent::isInstallBusy (const juce::String& productId) const
{
    return installQueue.isInstalling (productId) || installQueue.isQueued (productId);
}

//==============================================================================
void MainComponent::refresh()
{
    account = AccountSnapshot::fromRecord (accountStore.record());
    installFolderLine = installFolderText (vst3Folder(), platform::profileFolder());
    const bool loggedIn = account.isLoggedIn();
    const bool installerBusy = installer.isBusy();

    loginButton.setVisible (! loggedIn || waitingForBrowser);
    loginButton.setEnabled (! waitingForBrowser);
    loginButton.setButtonText (waitingForBrowser ? "Waiting for browser..." : "Log in");
    accountButton.setVisible (loggedIn && ! waitingForBrowser);
    accountButton.setButtonText (account.email());
    installAllButton.setVisible (loggedIn);
    installAllButton.setEnabled (! installerBusy);
    refreshButton.setVisible (loggedIn);

    int installedCount = 0, updateCount = 0;
    juce::StringArray ids;
    for (auto* row : rows)
        ids.add (row->product.id);
    // One read of the registry for all the cards, however many members it holds.
    const auto versions = installedVersions (ids);
    for (int i = 0; i < rows.size(); ++i)
        updateRow (*rows[i], loggedIn, versions[i], installedCount, updateCount);

    summary = cardrules::summaryText (rows.size(), installedCount, updateCount);

    const auto badges = cardrules::tabBadges (rows.size(), installedCount, updateCount);
    Btn* tabs[] = { &allTab, &installedTab, &updatesTab };
    const juce::String details[] = { badges.all, badges.installed, badges.updates };
    for (int i = 0; i < 3; ++i)
    {
        const bool accent = i == 2 && badges.updatesAccent;
        if (tabs[i]->detail != details[i] || tabs[i]->accent != accent)
        {
            tabs[i]->detail = details[i];
            tabs[i]->accent = accent;
            tabs[i]->repaint();
        }
        tabs[i]->setVisible (loggedIn);
        tabs[i]->setToggleState (selectedTab == i, juce::dontSendNotification);
    }
    if (accountButton.detail != "Logged in")
    {
        accountButton.detail = "Logged in";
        accountButton.repaint();
    }

    resized();

    const auto painted = paintedState (loggedIn, installerBusy);
    if (painted != lastPainted)
    {
        lastPainted = painted;
        repaint();
    }
}

juce::String MainComponent::paintedState (bool loggedIn, bool installerBusy) const
{
    bool anyVisible = false;
    for (auto* row : rows)
        anyVisible = anyVisible || row->isVisible();
    return juce::StringArray { loggedIn ? "in" : "out", juce::String (selectedTab), summary, message,
                               messageIsError ? "error" : "normal", installerBusy ? "busy" : "idle",
                               anyVisible ? "cards" : "empty", installFolderLine }
        .joinIntoString ("\n");
}

void MainComponent::updateRow (ProductCard& row, bool loggedIn, const juce::String& installed, int& installedCount,
                               int& updateCount)
{
    const auto& id = row.product.id;
    cardrules::Inputs in;
    in.loggedIn = loggedIn;
    in.ownership = account.statusOf (id).state;
    in.installed = installed;
    in.latest = catalogueVersion (catalogue, id);
    in.installing = installQueue.isInstalling (id);
    in.busy = isInstallBusy (id);
    in.downloading = installer.state() == Installer::State::downloading;
    in.installerBusy = installer.isBusy();

    const auto view = cardrules::cardView (in);
    // An idle refresh (every 1.5 s) finds nothing new; repainting only what changed keeps
    // the idle window almost free. The buttons repaint themselves when their state changes.
    const bool textChanged = row.badge != view.badge || row.status != view.status;
    row.badge = view.badge;
    row.status = view.status;
    row.mainAction = view.mainAction;

    row.mainButton.setVisible (view.mainVisible);
    row.mainButton.setEnabled (view.mainEnabled);
    if (view.mainVisible)
        row.mainButton.setButtonText (view.mainText);
    row.removeButton.setVisible (view.removeVisible);
    row.removeButton.setEnabled (view.removeEnabled);
    row.removeButton.setButtonText ("Remove");

    installedCount += view.installed ? 1 : 0;
    updateCount += view.updateAvailable ? 1 : 0;

    row.setVisible (cardrules::shownOnTab (view, loggedIn, selectedTab));
    row.resized();
    if (textChanged)
        row.repaint();
}

void MainComponent::resized()
{
    const bool loggedIn = isLoggedIn();
    const auto b = windowlayout::childBounds (getWidth(), getHeight(), loggedIn);
    allTab.setBounds (b.allTab);
    installedTab.setBounds (b.installedTab);
    updatesTab.setBounds (b.updatesTab);
    shopButton.setBounds (b.shopButton);
    updateCard.setBounds (b.updateCard);
    accountButton.setBounds (b.accountButton);
    installAllButton.setBounds (b.installAllButton);
    refreshButton.setBounds (b.refreshButton);
    viewport.setVisible (loggedIn);
    viewport.setBounds (b.viewport);
    loginButton.setBounds (b.loginButton);
    layoutGrid();
}

void MainComponent::layoutGrid()
{
    const int viewportWidth = viewport.getWidth();
    int visible = 0;
    auto bounds = windowlayout::gridBounds (viewportWidth, viewport.getHeight(), 0);
    for (auto* row : rows)
        if (row->isVisible())
            row->setBounds (bounds.card (visible++));

    bounds = windowlayout::gridBounds (viewportWidth, viewport.getHeight(), visible);
    grid->setSize (bounds.gridWidth, bounds.gridHeight);
}

void MainComponent::timerCallback()
{
    for (auto* row : rows)
    {
        const float target = (row->hovered || row->isMouseOver (true)) ? 1.0f : 0.0f;
        if (std::abs (target - row->hoverAmount) < 0.01f)
            continue;
        row->hoverAmount += (target - row->hoverAmount) * 0.25f;
        row->repaint();
    }

    if (++tickCount % 50 != 0)
        return;

    if (++updateCounter % 14400 == 0 && ! updater.isDownloading())
        startUpdateCheck();

    if (waitingForBrowser || installer.isBusy() || accountWorker.isThreadRunning())
        return;

    refresh();
}

bool MainComponent::keyPressed (const juce::KeyPress& key)
{
    Btn::setKeyboardInUse (true);
    if (! key.isKeyCode (juce::KeyPress::tabKey) || ! hasKeyboardFocus (false))
        return false;

    const auto stops = createKeyboardFocusTraverser()->getAllComponents (this);
    if (stops.empty())
        return true;
    const bool forwards = ! key.getModifiers().isShiftDown();
    auto next = forwards ? stops.front() : stops.back();
    // Carry on from the button that had the focus last (one an install disabled, say).
    const auto last = std::find (stops.begin(), stops.end(), lastFocusStop.getComponent());
    if (last != stops.end())
    {
        if (forwards)
            next = std::next (last) != stops.end() ? *std::next (last) : stops.front();
        else
            next = last != stops.begin() ? *std::prev (last) : stops.back();
    }
    next->grabKeyboardFocus();
    return true;
}

void MainComponent::mouseDown (const juce::MouseEvent&) { Btn::setKeyboardInUse (false); }

void MainComponent::globalFocusChanged (juce::Component* focused)
{
    if (focused == nullptr)
    {
        // A focused button that was disabled or hidden took the focus with it; the window
        // keeps it, so that Tab goes on from there.
        if (auto* peer = getPeer())
            if (peer->isFocused() && isShowing())
                grabKeyboardFocus();
        return;
    }
    if (focused != this && isParentOf (focused))
        lastFocusStop = focused;
    if (! grid->isParentOf (focused))
        return;
    for (auto* row : rows)
    {
        if (! row->isParentOf (focused))
            continue;
        const auto view = viewport.getViewArea();
        if (row->getY() < view.getY())
            viewport.setViewPosition (0, row->getY());
        else if (row->getBottom() > view.getBottom())
            viewport.setViewPosition (0, row->getBottom() - view.getHeight());
        return;
    }
}

//==============================================================================
void MainComponent::setMessage (const juce::String& text, bool isError)
{
    if (isError && text.isNotEmpty())
        SupportLog::add ("error: " + text);
    message = text;
    messageIsError = isError;
    repaint();
}

void MainComponent::selectTab (int index)
{
    selectedTab = index;
    refresh();
    viewport.setViewPosition (0, 0);
}

void MainComponent::onLoginClicked()
{
    waitingForBrowser = true;
    setMessage ("Finish logging in in your browser. This window updates by itself.", false);
    refresh();

    juce::Component::SafePointer<MainComponent> self (this);
    accountWorker.startCommand (AccountCommand::login,
                                [self] (bool ok, const juce::String& code)
                                {
                                    if (auto* mc = self.getComponent())
                                        mc->onLoginDone (ok, code);
                                });
}

void MainComponent::onLoginDone (bool ok, const juce::String& code)
{
    waitingForBrowser = false;
    SupportLog::add (ok ? juce::String ("login confirmed") : "login ended: " + code);
    if (ok)
        setMessage ("Logged in.", false);
    else if (code == "CANCELLED")
        setMessage ({}, true);
    else
        setMessage ("Login failed (" + code + ").", true);
    refresh();
}

void MainComponent::showAccountMenu()
{
    juce::PopupMenu menu;
    menu.addItem (myAccountItem, "My account");
    menu.addSeparator();
    menu.addItem (logOutItem, "Log out");

    juce::Component::SafePointer<MainComponent> self (this);
    menu.showMenuAsync (juce::PopupMenu::Options()
                            .withTargetComponent (&accountButton)
                            .withMinimumWidth (accountButton.getWidth())
                            .withStandardItemHeight (36)
                            .withPreferredPopupDirection (juce::PopupMenu::Options::PopupDirection::upwards)
                            .withDeletionCheck (*this),
                        [self] (int result)
                        {
                            if (auto* mc = self.getComponent())
                                mc->accountMenuChosen (result);
                        });
}

void MainComponent::accountMenuChosen (int result)
{
    if (result == myAccountItem)
    {
        openPage (siteBaseUrl() + "/#account");
    }
    else if (result == logOutItem)
    {
        juce::Component::SafePointer<MainComponent> self (this);
        accountWorker.startCommand (AccountCommand::logout,
                                    [self] (bool, const juce::String&)
                                    {
                                        if (auto* mc = self.getComponent())
                                            mc->onLogoutDone();
                                    });
    }
}

void MainComponent::onLogoutDone()
{
    SupportLog::add ("logged out");
    setMessage (loggedOutMessage, false);
    refresh();
}

void MainComponent::onUpdateCardClicked()
{
    setMessage ("Downloading " RUZAVIZ_APP_NAME " " + updater.updateVersion() + "...", false);

    juce::Component::SafePointer<MainComponent> self (this);
    updater.startUpdate (
        [self]
        {
            if (auto* mc = self.getComponent())
                mc->updateCard.repaint();
        },
        [self] (bool ok, const juce::String& text)
        {
            if (auto* mc = self.getComponent())
                mc->onUpdateFinished (ok, text);
        });
    updateCard.repaint();
}

void MainComponent::onUpdateFinished (bool ok, const juce::String& text)
{
    // A Cancel is no failure of the update: the offer stands.
    if (ok || text == Updater::cancelledMessage)
        setMessage (text, false);
    else
        setMessage (text + " " + websiteSentence (siteBaseUrl()), true);
    updateCard.repaint();
}

juce::String MainComponent::websiteSentence (const juce::String& siteAddress)
{
    auto domain = juce::URL (siteAddress).getDomain();
    if (domain.isEmpty())
        domain = siteAddress;
    return "You can also download the setup program from " + domain + ".";
}

//==============================================================================
void MainComponent::enqueueInstall (const juce::String& productId)
{
    installQueue.enqueue (productId);
}

InstallQueue::Hooks MainComponent::queueHooks()
{
    // The queue is a member, destroyed before the cards and the workers, and it drops the
    // installer's reports once it is gone; so these hooks only ever meet a whole window.
    InstallQueue::Hooks hooks;
    hooks.setMessage = [this] (const juce::String& text, bool isError)
    { setMessage (text, isError); };
    hooks.refresh = [this]
    { refresh(); };
    hooks.setRowProgress = [this] (const juce::String& id, double fraction)
    {
        if (auto* row = findRow (id))
        {
            row->progress = fraction;
            row->repaint();
        }
    };
    hooks.hasRow = [this] (const juce::String& id)
    { return findRow (id) != nullptr; };
    hooks.downloadCredential = [this]
    { return accountWorker.downloadCredential(); };
    hooks.rowIds = [this]
    {
        juce::StringArray ids;
        for (auto* row : rows)
            ids.add (row->product.id);
        return ids;
    };
    hooks.owned = [this] (const juce::String& id)
    { return accountWorker.accountStatus (id).state == AccountStatus::owned; };
    hooks.catalogueVersion = [this] (const juce::String& id)
    { return catalogueVersion (catalogue, id); };
    hooks.catalogueKnown = [this]
    { return catalogueRead; };
    return hooks;
}

void MainComponent::mainButtonClicked (ProductCard& row)
{
    switch (row.mainAction)
    {
        case cardrules::MainAction::install:
            enqueueInstall (row.product.id);
            break;
        case cardrules::MainAction::buy:
            openPage (siteBaseUrl() + "/#p-" + row.product.id);
            break;
        case cardrules::MainAction::cancel:
            SupportLog::add ("install " + row.product.id + ": cancel asked for");
            installer.cancel();
            refresh();
            break;
        case cardrules::MainAction::none:
            break;
    }
}

void MainComponent::removeClicked (ProductCard& row)
{
    // On the install worker, as the deletion of a large bundle on a slow disk would
    // freeze the window; it takes the lock without waiting, so a held lock is said at once.
    if (installer.isBusy())
        return;
    juce::Component::SafePointer<MainComponent> self (this);
    const auto product = row.product;
    installer.startRemoval (product,
                            [self, product] (bool removed, const juce::String& error)
                            {
                                SupportLog::add ("remove " + product.id + (removed ? ": removed" : ": failed"));
                                if (auto* mc = self.getComponent())
                                    mc->onRemovalDone (product, removed, error);
                            });
    refresh();
}

void MainComponent::onRemovalDone (const Product& product, bool removed, const juce::String& error)
{
    if (removed)
        setMessage (product.name + " removed.", false);
    else
        setMessage (error, true);
    refresh();
    // An Install pressed meanwhile found the worker busy and waits in the queue.
    installQueue.startNextInstall();
}

//==============================================================================
juce::String MainComponent::installFolderText (const juce::File& vst3, const juce::File& profile)
{
    auto path = vst3.getFullPathName();
    const auto home = profile.getFullPathName();
    // Only a whole leading folder becomes "~": a sibling such as /home/ann2 is not inside /home/ann.
    if (home.isNotEmpty() && (path == home || path.startsWith (home + juce::File::getSeparatorString())))
        path = "~" + path.substring (home.length());
    return "Installs to " + path;
}

void MainComponent::paint (juce::Graphics& g)
{
    const int width = getWidth();
    const int height = getHeight();
    const int contentWidth = juce::jmax (0, width - windowlayout::sidebarWidth);
    const int innerWidth = juce::jmax (0, contentWidth - 72);
    const bool loggedIn = isLoggedIn();

    g.fillAll (juce::Colour (0xFF0F0F11));

    // Beyond its radius of 540 the glow is fully transparent, so only the square around its
    // centre is filled: the same picture for well under half the work.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0x24FFB04A), (float) width - 120.0f, -80.0f,
                                             juce::Colour (0x00FFB04A), (float) width - 120.0f, 460.0f, true));
    g.fillRect (juce::Rectangle<int> (windowlayout::sidebarWidth, 0, contentWidth, height)
                    .getIntersection ({ width - 120 - 540, -80 - 540, 1080, 1080 }));

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xFF0D0D10), 0.0f, 0.0f, juce::Colour (0xFF08080A), 0.0f,
                                             (float) height, false));
    g.fillRect (0, 0, juce::jmin (width, windowlayout::sidebarWidth), height);

    g.setColour (juce::Colour (borderColour));
    g.fillRect (231, 0, 1, height);

    if (logo.isValid())
    {
        g.setOpacity (1.0f);
        g.drawImage (logo, { 24.0f, 26.0f, 128.0f, 37.44f },
                     juce::RectanglePlacement::xLeft | juce::RectanglePlacement::yMid);
    }

    g.setColour (juce::Colour (mutedText));
    g.setFont (font (11.0f, true));
    g.drawText ("R U Z A V I Z", juce::Rectangle<int> (24, 70, 190, 16), juce::Justification::centredLeft, true);

    if (loggedIn)
    {
        g.setColour (juce::Colour (0xB28F959D));
        g.setFont (font (11.0f, true));
        g.drawText ("LIBRARY", juce::Rectangle<int> (26, 108, 180, 16), juce::Justification::centredLeft, true);

        g.setColour (juce::Colour (lightText));
        g.setFont (font (26.0f, true));
        g.drawText (cardrules::tabTitle (selectedTab), juce::Rectangle<int> (268, 30, innerWidth, 34),
                    juce::Justification::centredLeft, true);

        g.setColour (juce::Colour (mutedText));
        g.setFont (font (12.5f, false));
        g.drawText (summary, juce::Rectangle<int> (268, 66, juce::jmax (0, innerWidth - 260), 18),
                    juce::Justification::centredLeft, true);

        bool anyVisible = false;
        for (auto* row : rows)
            anyVisible = anyVisible || row->isVisible();
        if (! anyVisible)
        {
            g.setColour (juce::Colour (mutedText));
            g.setFont (font (14.0f, false));
            g.drawText (selectedTab == 2 ? "Everything is up to date."
                                         : "Nothing installed yet. Pick one under All plug-ins.",
                        viewport.getBounds(), juce::Justification::centred, true);
        }
    }
    else
    {
        const auto welcome = windowlayout::welcomeBounds (width, height);
        const auto centre = welcome.glowCentre;

        g.setGradientFill (juce::ColourGradient (juce::Colour (0x26FFB04A), centre.x, centre.y,
                                                 juce::Colour (0x00FFB04A), centre.x + 330.0f, centre.y, true));
        g.fillRect (centre.x - 330.0f, centre.y - 330.0f, 660.0f, 660.0f);

        // The middle picture is drawn last so that it lies on top.
        const std::pair<const char*, int> pictures[] = { { "kv-700t", 0 }, { "kv-5l", 2 }, { "kv-dust", 1 } };
        for (const auto& [productId, slot] : pictures)
        {
            auto* row = findRow (productId);
            if (row == nullptr || ! row->image.isValid())
                continue;
            const auto bounds = welcome.pictures[slot];
            juce::Graphics::ScopedSaveState state (g);
            juce::Path clip;
            clip.addRoundedRectangle (bounds, 12.0f);
            g.reduceClipRegion (clip);
            g.drawImage (row->image, bounds,
                         juce::RectanglePlacement::centred | juce::RectanglePlacement::fillDestination);
            if (slot != 1)
            {
                g.setColour (juce::Colour (0x80000000));
                g.fillRect (bounds);
            }
        }

        g.setColour (juce::Colour (lightText));
        g.setFont (font (26.0f, true));
        g.drawText ("Welcome to OSKEL AUDIO", welcome.title, juce::Justification::centred, true);

        g.setColour (juce::Colour (mutedText));
        g.setFont (font (14.0f, false));
        g.drawFittedText (welcomeInvitation, welcome.invitation, juce::Justification::centred, 2);
    }

    const auto footer = windowlayout::footerBounds (width, height, loggedIn);
    g.setColour (juce::Colour (borderColour));
    g.fillRect (footer.top);

    if (loggedIn)
    {
        g.setColour (juce::Colour (0xB28F959D));
        g.setFont (font (12.5f, false));
        g.drawText (installFolderLine, footer.folderText,
                    juce::Justification::centredRight, true);

        g.setColour (juce::Colour (messageIsError ? errorColour : (installer.isBusy() ? accentColour : 0xFF4ADE80)));
        g.fillEllipse (footer.dot.toFloat());
    }

    const auto statusText = message.isNotEmpty() ? message : juce::String (loggedIn ? "Ready" : "");
    g.setColour (juce::Colour (messageIsError ? errorColour : mutedText));
    g.setFont (font (12.5f, false));
    g.drawFittedText (statusText, footer.statusText, juce::Justification::centredLeft, 1);
}
