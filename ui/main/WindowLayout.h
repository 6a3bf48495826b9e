#pragma once

#include <juce_graphics/juce_graphics.h>

/** The main window's geometry as plain arithmetic, so every size (the degenerate ones
    included) can be checked without building a component. Whole pixels, division
    rounding towards zero, and never a negative width or height. */
namespace windowlayout
{
constexpr int sidebarWidth = 232;
constexpr int headerHeight = 104;
constexpr int footerHeight = 44;

/** Bounds of the main component's children for a component of the given size. */
struct ChildBounds
{
    int contentWidth = 0; // right of the sidebar
    int headerHeight = 0; // the header's height, cut to the component's
    int innerWidth = 0;   // the content less its margins: what headers, cards and footer span

    juce::Rectangle<int> allTab, installedTab, updatesTab, shopButton, updateCard, accountButton;
    juce::Rectangle<int> installAllButton, refreshButton, viewport, loginButton;
};

ChildBounds childBounds (int width, int height, bool loggedIn);

/** The picture height of a card of the given width: width x 0.54 in single precision,
    rounded to the nearest integer with halves to even. */
int pictureHeight (int cardWidth);

/** Where the visible cards go inside the grid, for a scroll view of the given size. */
struct GridBounds
{
    int cardWidth = 0;
    int pictureHeight = 0;
    int gridWidth = 0;
    int gridHeight = 0;

    /** The bounds of a visible card by its place among the visible ones (from 0), in the
        grid's coordinates. */
    juce::Rectangle<int> card (int index) const;
};

GridBounds gridBounds (int viewportWidth, int viewportHeight, int visibleCards);

/** The two buttons of a card of the given size. */
struct CardButtons
{
    juce::Rectangle<int> mainButton, removeButton;
};

CardButtons cardButtons (int width, int height, bool removeVisible);

/** The footer status line: the install-folder text and the dot (logged in only) and the
    status text, for a component of the given size. */
struct FooterBounds
{
    juce::Rectangle<int> top, folderText, dot, statusText;
};

FooterBounds footerBounds (int width, int height, bool loggedIn);

/** The welcome panel shown while nobody is logged in. `pictures` are in slot order
    0, 1, 2 (left, middle, right). */
struct WelcomeBounds
{
    int left = 0; // of the panel, 560 wide, centred in the content
    int top = 0;  // of the panel, 420 high, centred in the component
    juce::Point<float> glowCentre;
    juce::Rectangle<float> pictures[3];
    juce::Rectangle<int> title, invitation;
};

WelcomeBounds welcomeBounds (int width, int height);
} // namespace windowlayout
