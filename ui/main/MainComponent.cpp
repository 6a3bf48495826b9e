/*
 * Joins the workers, the model, the flows and the cards into one window and keeps the screen in
 * step with them. State comes in through `refresh`: it reads the account record and the disk into
 * the model, sets the buttons and cards from that, lays them out, and repaints the window's own
 * drawing only when its facts have changed. Clicks go out to a flow or to the model, whose hooks
 * and listener calls lead back to `refresh` or `setMessage`. A timer eases the cards' hover on
 * each tick and refreshes on every fiftieth while no work is running.
 */
#include "ui/main/MainComponent.h"

#include <cmath>
#include <tuple>

#include "core/SupportLog.h"
#include "network/ServiceUrls.h"
#include "platform/Browser.h"
#include "platform/KnownFolders.h"
#include "products/InstalledRegistry.h"
#include "ui/main/JobMessages.h"
#include "ui/main/WindowColours.h"
#include "ui/main/WindowLayout.h"
#include "ui/style/Drawing.h"

namespace
{
const char* const applicationProductId = "diradoz";

using cardrules::Tab;
using NavIcon = Btn::NavIcon;

constexpr int tickMs = 30;
// The housekeeping (a refresh, the update check's count) runs every fiftieth tick: 1.5 s.
constexpr int ticksPerHousekeeping = 50;
} // namespace

MainComponent::Grid::~Grid() = default;

//==============================================================================
MainComponent::MainComponent()
    : openPage ([] (const juce::String& address)
                { platform::openInBrowser (address); }),
      serviceBaseUrl (::serviceBaseUrl()),
      accountWorker (applicationProductId, ::serviceBaseUrl()),
      installer (::serviceBaseUrl()),
      grid (std::make_unique<Grid>()),
      // Tab walks the window in reading order: the sidebar's tabs and links, the header's
      // buttons, the cards (by line, then left to right), the welcome panel's login and the
      // account card last.
      keyboard (*this, viewport, *grid,
                { &allTab, &installedTab, &updatesTab, &updateCard, &shopButton, &installAllButton, &refreshButton,
                  &viewport, &loginButton, &accountButton })
{
    updateCard.setMouseCursor (juce::MouseCursor::PointingHandCursor);

    // One card per product for the window's whole life, in the table's order; a refresh only shows
    // or hides them.
    for (const auto& product : products::productTable())
    {
        auto* row = rows.add (new ProductCard (product, model));
        grid->addAndMakeVisible (row);
        row->onClick = [this] (ProductCard& card, ProductCard::Control control)
        { installs.cardClicked (card, control); };
    }
    model.addListener (this);

    // `false` leaves the ownership with the `grid` member; the viewport would otherwise delete the
    // grid as well.
    viewport.setViewedComponent (grid.get(), false);
    viewport.setScrollBarsShown (true, false, false, false);
    viewport.setScrollBarThickness (8);
    viewport.getVerticalScrollBar().setColour (juce::ScrollBar::thumbColourId,
                                               juce::Colour (windowcolours::scrollThumbColour));
    addAndMakeVisible (viewport);

    const std::tuple<Btn*, const char*, NavIcon, Tab> tabs[] = {
        { &allTab, "All plug-ins", NavIcon::grid, Tab::all },
        { &installedTab, "Installed", NavIcon::check, Tab::installed },
        { &updatesTab, "Updates", NavIcon::download, Tab::updates },
    };
    for (const auto& [button, name, icon, tab] : tabs)
    {
        button->setButtonText (name);
        // Added hidden: whether it shows depends on the login, which the first `refresh` reads.
        // The shop button below needs no login and is visible from the start.
        addChildComponent (*button);
        button->icon = static_cast<int> (icon);
        button->onClick = [this, index = static_cast<int> (tab)]
        { selectTab (index); };
    }

    shopButton.setButtonText ("Shop plug-ins");
    shopButton.icon = static_cast<int> (NavIcon::bag);
    addAndMakeVisible (shopButton);
    shopButton.onClick = [this]
    { openPage (siteBaseUrl()); };

    addChildComponent (loginButton);
    addChildComponent (accountButton);
    addChildComponent (installAllButton);
    addChildComponent (refreshButton);

    loginButton.setButtonText ("Log in");
    loginButton.onClick = [this]
    { login.onLoginClicked(); };
    accountButton.onClick = [this]
    { login.showAccountMenu (accountButton); };
    installAllButton.setButtonText ("Install all");
    installAllButton.onClick = [this]
    {
        // The account and the catalogue may have changed since the last refresh, so the model gets
        // their present state before it chooses what to install.
        readServiceState();
        model.installAll();
    };
    refreshButton.setButtonText ("Refresh");
    refreshButton.onClick = [this]
    {
        catalogue.startCatalogueFetch();
        update.startUpdateCheck();
    };

    addChildComponent (updateCard);

    logo = drawing::embeddedImage ("logo_png");

    // Leads to a first `resized`, so every child has to be in place by now. The account record is
    // still unread here; the `refresh` below lays the window out again once it is known.
    setSize (windowlayout::windowWidth, windowlayout::windowHeight);
    catalogue.startCatalogueFetch();
    update.startUpdateCheck();
    refresh();
    startTimer (tickMs);
}

MainComponent::~MainComponent()
{
    // Signal first, so both threads wind down while the rest of the window goes; their
    // destructors (first of the members, so last to go) then wait for them.
    accountWorker.signalThreadShouldExit();
    installer.signalThreadShouldExit();
    // From here on neither a tick nor a change in the model can call `refresh` on a window whose
    // members are going.
    stopTimer();
    model.removeListener (this);
}

// The flows are given these hooks while the window's members are still being constructed. The
// lambdas hold only `this` and look up the members when called, so no flow may call a hook from
// its own constructor.
WindowHooks MainComponent::windowHooks()
{
    WindowHooks hooks;
    hooks.setMessage = [this] (const juce::String& text, bool isError)
    { setMessage (text, isError); };
    hooks.refresh = [this]
    { refresh(); };
    // Places the children again without reading the record or the disk, and repaints in any case,
    // unlike `refresh`.
    hooks.relayout = [this]
    {
        resized();
        repaint();
    };
    hooks.openPage = [this] (const juce::String& address)
    { openPage (address); };
    return hooks;
}

//==============================================================================
void MainComponent::clickLogin() { loginButton.onClick(); }
// Calls the handler directly, so it acts even while the button is hidden or disabled.
void MainComponent::clickInstallAll() { installAllButton.onClick(); }
void MainComponent::openAccountMenu() { accountButton.onClick(); }
void MainComponent::startOfferedUpdate() { update.startOfferedUpdate(); }

void MainComponent::clickRemove (const juce::String& productId)
{
    if (auto* row = findRow (productId))
        row->click (ProductCard::Control::remove);
}

void MainComponent::advanceTimer (int ticks)
{
    for (int i = 0; i < ticks; ++i)
        timerCallback();
}

bool MainComponent::isWaitingForBrowser() const { return login.isWaitingForBrowser(); }
bool MainComponent::isLoggedIn() const { return account.isLoggedIn(); }

ProductCard* MainComponent::findRow (const juce::String& productId) const { return findCard (rows, productId); }

//==============================================================================
void MainComponent::refresh()
{
    // Both reads come first, as the cards' `update` calls below work from what the model holds.
    readServiceState();
    model.readDisk();
    installFolderLine = installFolderText (products::vst3Folder(), platform::profileFolder());
    const bool loggedIn = account.isLoggedIn();
    const bool waitingForBrowser = login.isWaitingForBrowser();

    // Exactly one of the login and account buttons shows at a time. During a login it is the login
    // button, disabled, even if the record already holds an account.
    loginButton.setVisible (! loggedIn || waitingForBrowser);
    loginButton.setEnabled (! waitingForBrowser);
    loginButton.setButtonText (waitingForBrowser ? "Waiting for browser..." : "Log in");
    accountButton.setVisible (loggedIn && ! waitingForBrowser);
    accountButton.setButtonText (account.email());
    installAllButton.setVisible (loggedIn);
    installAllButton.setEnabled (! installer.isBusy());
    refreshButton.setVisible (loggedIn);

    int installedCount = 0, updateCount = 0;
    for (auto* row : rows)
    {
        // Every card is counted, those the selected tab hides included, so the summary and the
        // badges stay the same from tab to tab.
        const auto view = row->update();
        installedCount += view.installed ? 1 : 0;
        updateCount += view.updateAvailable ? 1 : 0;
        row->setVisible (cardrules::shownOnTab (view, loggedIn, selectedTab));
    }

    summary = cardrules::summaryText (rows.size(), installedCount, updateCount);

    const auto badges = cardrules::tabBadges (rows.size(), installedCount, updateCount);
    const std::tuple<Btn*, juce::String, bool, Tab> tabs[] = {
        { &allTab, badges.all, false, Tab::all },
        { &installedTab, badges.installed, false, Tab::installed },
        { &updatesTab, badges.updates, badges.updatesAccent, Tab::updates },
    };
    for (const auto& [button, detail, accent, tab] : tabs)
    {
        // `refresh` runs every 1.5 s while idle, so a tab is repainted only when its badge
        // differs.
        if (button->detail != detail || button->accent != accent)
        {
            button->detail = detail;
            button->accent = accent;
            button->repaint();
        }
        button->setVisible (loggedIn);
        // With a notification the toggle would act as a click: `selectTab` would run and call
        // `refresh` again from inside itself.
        button->setToggleState (selectedTab == tab, juce::dontSendNotification);
    }
    if (accountButton.detail != "Logged in")
    {
        accountButton.detail = "Logged in";
        accountButton.repaint();
    }

    // Needed even at an unchanged size, as the cards that show may be different ones now.
    resized();

    // Before the first refresh `lastPainted` is empty, which differs from any face, so that one
    // always repaints.
    const auto painted = face();
    if (painted != lastPainted)
    {
        lastPainted = painted;
        repaint();
    }
}

void MainComponent::readServiceState()
{
    account = account::AccountSnapshot::fromRecord (accountStore.record());
    model.setAccount (account);
    model.setCatalogue (catalogue.entries(), catalogue.isRead());
}

void MainComponent::modelChanged() { refresh(); }

void MainComponent::jobNews (const JobNews& news)
{
    const auto line = jobmessages::statusLine (news);
    setMessage (line.text, line.isError);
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
    // Last, because it reads the size the viewport was given above.
    layoutGrid();
}

void MainComponent::layoutGrid()
{
    const int viewportWidth = viewport.getWidth();
    int visible = 0;
    // The number of visible cards is not known yet, so this first result serves only to place
    // them; the second call, with the count, gives the grid's size. Hidden cards leave no gap:
    // with the second of three hidden, the third takes place 1.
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
        row->easeHover();

    if (++tickCount % ticksPerHousekeeping != 0)
        return;

    // Ahead of the test below, so that the update check's count goes on during a login or an
    // install.
    update.housekeepingStep();

    // While any of these is at work the periodic refresh is left out; the next fiftieth tick that
    // finds all three idle does it.
    if (login.isWaitingForBrowser() || installer.isBusy() || accountWorker.isThreadRunning())
        return;

    refresh();
}

bool MainComponent::keyPressed (const juce::KeyPress& key) { return keyboard.keyPressed (key); }

//==============================================================================
void MainComponent::setMessage (const juce::String& text, bool isError)
{
    // Errors also go to the support log; an empty text only clears the line and is not logged.
    if (isError && text.isNotEmpty())
        core::SupportLog::add ("error: " + text);
    message = text;
    messageIsError = isError;
    repaint();
}

void MainComponent::selectTab (int index)
{
    // The cast accepts any number, so `index` has to be the value of a `Tab`.
    selectedTab = static_cast<Tab> (index);
    refresh();
    // After the refresh, when the grid has the new tab's height, so that each tab opens at its
    // top.
    viewport.setViewPosition (0, 0);
}

juce::String MainComponent::installFolderText (const juce::File& vst3, const juce::File& profile)
{
    // With the profile /home/ann, /home/ann/.vst3 becomes "~/.vst3". An empty profile path has to
    // be ruled out below: with it the prefix would be the separator alone, and /usr/lib would turn
    // into "~/usr/lib".
    auto path = vst3.getFullPathName();
    const auto home = profile.getFullPathName();
    // Only a whole leading folder becomes "~": a sibling such as /home/ann2 is not inside /home/ann.
    if (home.isNotEmpty() && (path == home || path.startsWith (home + juce::File::getSeparatorString())))
        path = "~" + path.substring (home.length());
    return "Installs to " + path;
}

//==============================================================================
windowpaint::Face MainComponent::face() const
{
    // Both `paint` and the comparison in `refresh` use this. A new fact that the window draws
    // itself belongs in here, or a refresh will not notice its change and will not repaint.
    windowpaint::Face f;
    f.loggedIn = isLoggedIn();
    f.selectedTab = selectedTab;
    f.summary = summary;
    for (auto* row : rows)
        f.anyCardVisible = f.anyCardVisible || row->isVisible();
    f.message = message;
    f.messageIsError = messageIsError;
    f.installerBusy = installer.isBusy();
    f.installFolderLine = installFolderLine;
    return f;
}

void MainComponent::paint (juce::Graphics& g)
{
    windowpaint::paintWindow (g, getWidth(), getHeight(), face(), logo,
                              [this] (const juce::String& productId)
                              {
                                  // The cards own the pictures; an id without a card gives a null
                                  // image.
                                  const auto* row = findRow (productId);
                                  return row != nullptr ? row->picture() : juce::Image();
                              });
}
