#pragma once

#include <juce_graphics/juce_graphics.h>

/** The main window's geometry as plain arithmetic, so every size (the degenerate ones
    included) can be checked without building a component. Whole pixels, division
    rounding towards zero, and never a negative width or height. */
namespace windowlayout
{
/** The size the main component gives itself. */
constexpr int windowWidth = 1120;
constexpr int windowHeight = 720;

constexpr int sidebarWidth = 232;
constexpr int headerHeight = 104;
constexpr int footerHeight = 44;

/** The content's margin on either side; its titles, buttons, cards and footer texts start
    at `contentLeft`. */
constexpr int contentMargin = 36;
constexpr int contentLeft = sidebarWidth + contentMargin;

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

/** What the sidebar draws itself: its background, its right edge, the logo, the wordmark
    and the "LIBRARY" label over the tabs. */
struct SidebarBounds
{
    juce::Rectangle<int> area, edge, wordmark, libraryLabel;
    juce::Rectangle<float> logo;
};

SidebarBounds sidebarBounds (int width, int height);

/** What the header draws itself: the content's glow (a radial gradient from `glowCentre`
    to `glowEdge`, filled only where the content meets its radius), the title and the
    summary line. */
struct HeaderBounds
{
    juce::Point<float> glowCentre, glowEdge;
    juce::Rectangle<int> glowArea, title, summary;
};

HeaderBounds headerBounds (int width, int height);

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

/** The two buttons of a card of the given size, and its Cancel over the picture's top
    right corner, across from the badge, where nothing else is drawn. */
struct CardButtons
{
    juce::Rectangle<int> mainButton, removeButton, cancelButton;
};

CardButtons cardButtons (int width, int height, bool removeVisible);

/** The footer status line: the install-folder text and the dot (logged in only) and the
    status text, for a component of the given size. */
struct FooterBounds
{
    juce::Rectangle<int> top, folderText, dot, statusText;
};

/** The line about a card's job: over the foot of the picture, above the progress bar. */
juce::Rectangle<float> cardJobLine (int width);

FooterBounds footerBounds (int width, int height, bool loggedIn);

/** The welcome panel shown while nobody is logged in. `pictures` are in slot order
    0, 1, 2 (left, middle, right). */
struct WelcomeBounds
{
    int left = 0;                            // of the panel, 560 wide, centred in the content
    int top = 0;                             // of the panel, 420 high, centred in the component
    juce::Point<float> glowCentre, glowEdge; // a radial gradient filling `glowArea`
    juce::Rectangle<float> glowArea;
    juce::Rectangle<float> pictures[3];
    juce::Rectangle<int> title, invitation;
};

WelcomeBounds welcomeBounds (int width, int height);
} // namespace windowlayout
