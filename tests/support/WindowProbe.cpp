/*
 * Gives tests a way into a MainComponent: it reads the window's state and sets off its handlers
 * directly. A probe holds only a reference, so it must not outlive the window, and what it returns
 * is the window's state at the time of the call. Card clicks look the card up by product id first,
 * while the button clicks call the button's own handler.
 */
#include "support/WindowProbe.h"

// The tests click through a window they were handed as read-only; the window is theirs.
WindowProbe::WindowProbe (const MainComponent& w) : window (const_cast<MainComponent&> (w)) {}

const Btn& WindowProbe::control (Control which) const
{
    switch (which)
    {
        case Control::login:
            return window.loginButton;
        case Control::account:
            return window.accountButton;
        case Control::installAll:
            return window.installAllButton;
        case Control::refresh:
            return window.refreshButton;
        case Control::allTab:
            return window.allTab;
        case Control::installedTab:
            return window.installedTab;
        case Control::updatesTab:
            return window.updatesTab;
        case Control::shop:
            return window.shopButton;
    }
    // Every enumerator returns above, so only a value cast from outside the enum gets here; a
    // reference must still be returned.
    return window.loginButton;
}

juce::String WindowProbe::statusMessage() const { return window.message; }
bool WindowProbe::statusIsError() const { return window.messageIsError; }
juce::String WindowProbe::summaryLine() const { return window.summary; }
int WindowProbe::currentTab() const { return static_cast<int> (window.selectedTab); }
const juce::OwnedArray<ProductCard>& WindowProbe::cards() const { return window.rows; }
ProductCard* WindowProbe::findRow (const juce::String& productId) const { return window.findRow (productId); }
const juce::Viewport& WindowProbe::cardView() const { return window.viewport; }
const juce::Component& WindowProbe::cardGrid() const { return *window.grid; }
void WindowProbe::scrollCardsTo (int y) const { window.viewport.setViewPosition (0, y); }
// Runs the handler itself: no mouse event is made, and the button's visibility is not looked at
// here.
void WindowProbe::clickRefresh() const { window.refreshButton.onClick(); }
void WindowProbe::clickShop() const { window.shopButton.onClick(); }

void WindowProbe::clickCard (const juce::String& productId, ProductCard::Control control) const
{
    // An id without a card is silently ignored, so a test that needs the click should check
    // findRow first.
    if (auto* row = window.findRow (productId))
        row->click (control);
}

void WindowProbe::clickCardButton (const juce::String& productId) const { clickCard (productId, ProductCard::Control::main); }
void WindowProbe::accountMenuChosen (int result) const { window.login.accountMenuChosen (result); }

juce::String WindowProbe::installFolderText (const juce::File& vst3, const juce::File& profile)
{
    return MainComponent::installFolderText (vst3, profile);
}
