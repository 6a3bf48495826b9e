#pragma once

#include "ui/main/MainComponent.h"

/** What the tests read and click of a main component beyond what the application and the
    benchmark drive it with: the status line, the summary, the buttons, the cards and their
    scroll view, and the clicks the snapshot mode does not make. Message thread only. */
class WindowProbe
{
public:
    explicit WindowProbe (const MainComponent& window);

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

    /** The footer's status text and whether it shows as an error. */
    juce::String statusMessage() const;
    bool statusIsError() const;
    /** The line under the header title ("6 plug-ins  ·  0 installed  ·  ..."). */
    juce::String summaryLine() const;
    /** The selected sidebar tab (0 "All plug-ins", 1 "Installed", 2 "Updates"). */
    int currentTab() const;

    /** The product cards in the product table's order, and one of them by id (or null). */
    const juce::OwnedArray<ProductCard>& cards() const;
    ProductCard* findRow (const juce::String& productId) const;
    /** The scroll view of the cards and the grid inside it. */
    const juce::Viewport& cardView() const;
    const juce::Component& cardGrid() const;

    /** Scrolls the list of cards as a person's wheel or scroll bar does. */
    void scrollCardsTo (int y) const;

    void clickRefresh() const;
    void clickShop() const;
    /** A product card's control, clicked as a person's click reaches it. */
    void clickCard (const juce::String& productId, ProductCard::Control control) const;
    void clickCardButton (const juce::String& productId) const;
    /** The account menu's choice, as `PopupMenu` reports it (0 when dismissed). */
    void accountMenuChosen (int result) const;

    static constexpr int myAccountItem = LoginFlow::myAccountItem;
    static constexpr int logOutItem = LoginFlow::logOutItem;
    static constexpr const char* loggedOutMessage = LoginFlow::loggedOutMessage;

    static juce::String installFolderText (const juce::File& vst3, const juce::File& profile);

private:
    MainComponent& window;
};

/** `probe (window).statusMessage()` reads as the test means it. */
inline WindowProbe probe (const MainComponent& window) { return WindowProbe (window); }
