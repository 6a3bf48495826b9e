#include "ui/main/WindowLayout.h"

#include <cmath>

namespace windowlayout
{
namespace
{
int atLeastZero (int v) { return juce::jmax (0, v); }

int contentWidthOf (int width) { return atLeastZero (width - sidebarWidth); }
int innerWidthOf (int contentWidth) { return atLeastZero (contentWidth - 2 * contentMargin); }

// The sidebar's items stand in one column; the tabs from the top, the rest from the bottom.
constexpr int sidebarItemLeft = 12;
constexpr int sidebarItemWidth = 208;
// The nav items (the tabs and the shop link) are 38 high, the tabs 42 apart.
constexpr int tabTop = 130, tabStep = 42, navItemHeight = 38;
// The login button that takes the account card's place while a login waits.
constexpr int sidebarLoginHeight = 40;

// The header's buttons, right-aligned in the inner width: "Refresh" left of "Install all".
constexpr int headerButtonTop = 34, headerButtonHeight = 40;
constexpr int installAllWidth = 132, refreshWidth = 100, headerButtonGap = 10;

// The scroll view ends this far short of the content's right edge; its scroll bar lies
// in the 10 pixels by which the grid is narrower.
constexpr int cardViewRightMargin = 26;
constexpr int gridNarrowing = 10;

// The card grid: three columns, gaps of 20 both ways, the text area under the picture.
constexpr int gridColumns = 3, cardGap = 20, cardTextHeight = 124;

// The welcome panel, centred in the content; its glow centre lies on its middle line.
constexpr int welcomeWidth = 560, welcomeHeight = 420;
constexpr int welcomeGlowTop = 96;
constexpr float welcomeGlowRadius = 330.0f;
constexpr int welcomeLoginWidth = 200, welcomeLoginHeight = 44;
// The login button's top below the header, in a panel centred under the header.
constexpr int welcomeLoginTop = 314;

// The content's glow, centred beyond the top right corner.
constexpr int contentGlowRight = 120, contentGlowTop = -80, contentGlowRadius = 540;
} // namespace

ChildBounds childBounds (int width, int height, bool loggedIn)
{
    ChildBounds b;
    b.allTab = { sidebarItemLeft, tabTop, sidebarItemWidth, navItemHeight };
    b.installedTab = { sidebarItemLeft, tabTop + tabStep, sidebarItemWidth, navItemHeight };
    b.updatesTab = { sidebarItemLeft, tabTop + 2 * tabStep, sidebarItemWidth, navItemHeight };
    b.shopButton = { sidebarItemLeft, height - 136, sidebarItemWidth, navItemHeight };
    b.updateCard = { sidebarItemLeft, height - 210, sidebarItemWidth, 64 };
    b.accountButton = { sidebarItemLeft, height - 88, sidebarItemWidth, 60 };

    const int contentWidth = contentWidthOf (width);
    const int header = juce::jmin (height, headerHeight);
    const int innerWidth = innerWidthOf (contentWidth);
    b.contentWidth = contentWidth;
    b.headerHeight = header;
    b.innerWidth = innerWidth;

    const int installAll = juce::jmin (innerWidth, installAllWidth);
    b.installAllButton = { contentLeft + innerWidth - installAll, headerButtonTop, installAll, headerButtonHeight };

    int roomLeft = innerWidth - installAll;
    roomLeft -= juce::jmin (roomLeft, headerButtonGap);
    const int refresh = juce::jmin (roomLeft, refreshWidth);
    b.refreshButton = { contentLeft + roomLeft - refresh, headerButtonTop, refresh, headerButtonHeight };

    b.viewport = { contentLeft, header, atLeastZero (atLeastZero (contentWidth - contentMargin) - cardViewRightMargin),
                   atLeastZero (height - header - footerHeight) };

    if (loggedIn)
    {
        const auto& account = b.accountButton;
        b.loginButton = { account.getX() + (account.getWidth() - sidebarItemWidth) / 2,
                          account.getY() + (account.getHeight() - sidebarLoginHeight) / 2, sidebarItemWidth,
                          sidebarLoginHeight };
    }
    else
    {
        b.loginButton = { sidebarWidth + (welcomeWidth - welcomeLoginWidth) / 2 + (contentWidth - welcomeWidth) / 2,
                          header + welcomeLoginTop + (height - header - welcomeHeight) / 2, welcomeLoginWidth,
                          welcomeLoginHeight };
    }
    return b;
}

SidebarBounds sidebarBounds (int width, int height)
{
    SidebarBounds s;
    s.area = { 0, 0, juce::jmin (width, sidebarWidth), height };
    s.edge = { sidebarWidth - 1, 0, 1, height };
    // The 800 x 234 logo fills this exactly.
    s.logo = { 24.0f, 26.0f, 128.0f, 37.44f };
    s.wordmark = { 24, 70, 190, 16 };
    s.libraryLabel = { 26, 108, 180, 16 };
    return s;
}

HeaderBounds headerBounds (int width, int height)
{
    HeaderBounds h;
    const int contentWidth = contentWidthOf (width);
    const int innerWidth = innerWidthOf (contentWidth);
    const int glowX = width - contentGlowRight;
    h.glowCentre = { (float) width - (float) contentGlowRight, (float) contentGlowTop };
    h.glowEdge = { (float) width - (float) contentGlowRight, (float) (contentGlowTop + contentGlowRadius) };
    // Beyond its radius the glow is fully transparent, so only the square around its centre
    // is filled: the same picture for well under half the work.
    h.glowArea = juce::Rectangle<int> (sidebarWidth, 0, contentWidth, height)
                     .getIntersection ({ glowX - contentGlowRadius, contentGlowTop - contentGlowRadius,
                                         2 * contentGlowRadius, 2 * contentGlowRadius });
    h.title = { contentLeft, 30, innerWidth, 34 };
    h.summary = { contentLeft, 66, atLeastZero (innerWidth - 260), 18 };
    return h;
}

int pictureHeight (int cardWidth)
{
    // lrint follows the current rounding mode, which is round-half-to-even by default.
    return (int) std::lrint ((float) cardWidth * 0.54f);
}

juce::Rectangle<int> GridBounds::card (int index) const
{
    return { (index % gridColumns) * (cardWidth + cardGap), (index / gridColumns) * (pictureHeight + cardTextHeight + cardGap),
             cardWidth, pictureHeight + cardTextHeight };
}

GridBounds gridBounds (int viewportWidth, int viewportHeight, int visibleCards)
{
    GridBounds g;
    // A scroll view narrower than the gaps leaves no room for a card at all.
    g.cardWidth = atLeastZero ((viewportWidth - gridNarrowing - (gridColumns - 1) * cardGap) / gridColumns);
    g.pictureHeight = pictureHeight (g.cardWidth);
    g.gridWidth = atLeastZero (viewportWidth - gridNarrowing);
    g.gridHeight = juce::jmax (viewportHeight, ((visibleCards + gridColumns - 1) / gridColumns)
                                                   * (g.pictureHeight + cardTextHeight + cardGap));
    return g;
}

juce::Rectangle<float> cardJobLine (int width)
{
    const float picture = (float) pictureHeight (width);
    return { 18.0f, juce::jmax (0.0f, picture - 24.0f), juce::jmax (0.0f, (float) width - 36.0f), 16.0f };
}

CardButtons cardButtons (int width, int height, bool removeVisible)
{
    CardButtons b;
    int mainWidth = atLeastZero (width - 32);
    const int bottom = atLeastZero (height - 16);
    const int buttonHeight = juce::jmin (bottom, 32);
    const int top = bottom - buttonHeight;

    if (removeVisible)
    {
        const int removeWidth = juce::jmin (mainWidth, 68);
        b.removeButton = { 16 + mainWidth - removeWidth, top, removeWidth, buttonHeight };
        mainWidth -= removeWidth;
        mainWidth -= juce::jmin (mainWidth, 6);
    }
    b.mainButton = { 16, top, mainWidth, buttonHeight };

    const int cancelWidth = juce::jmin (atLeastZero (width - 24), 72);
    b.cancelButton = { atLeastZero (width - 12 - cancelWidth), 12, cancelWidth, juce::jmin (atLeastZero (height - 12), 24) };
    return b;
}

FooterBounds footerBounds (int width, int height, bool loggedIn)
{
    FooterBounds f;
    const int contentWidth = contentWidthOf (width);
    const int innerWidth = innerWidthOf (contentWidth);
    const int footer = juce::jmin (height, footerHeight);
    const int footerTop = height - footer;
    f.top = { sidebarWidth, footerTop, contentWidth, 1 };

    if (loggedIn)
    {
        const int folderWidth = juce::jmin (innerWidth, 330);
        f.folderText = { contentLeft + innerWidth - folderWidth, footerTop, folderWidth, footer };
        f.dot = { contentLeft, footerTop + footer / 2 - 3, 6, 6 };
        const int statusRoom = innerWidth - folderWidth;
        f.statusText = { contentLeft + juce::jmin (statusRoom, 14), footerTop, statusRoom - juce::jmin (statusRoom, 14), footer };
    }
    else
    {
        f.statusText = { contentLeft, footerTop, innerWidth, footer };
    }
    return f;
}

WelcomeBounds welcomeBounds (int width, int height)
{
    WelcomeBounds w;
    const int contentWidth = contentWidthOf (width);
    w.top = (height - welcomeHeight) / 2;
    w.left = (contentWidth - welcomeWidth) / 2 + sidebarWidth;
    const float centreX = (float) (w.left + welcomeWidth / 2);
    const float centreY = (float) (w.top + welcomeGlowTop);
    w.glowCentre = { centreX, centreY };
    w.glowEdge = { centreX + welcomeGlowRadius, centreY };
    w.glowArea = { centreX - welcomeGlowRadius, centreY - welcomeGlowRadius, 2.0f * welcomeGlowRadius,
                   2.0f * welcomeGlowRadius };

    for (int slot = 0; slot < 3; ++slot)
    {
        const float slotLeft = (float) ((slot - 1) * 160) + centreX - 125.0f;
        if (slot == 1)
            w.pictures[slot] = { slotLeft - 14.0f, centreY - 91.388885f, 278.0f, 170.77778f };
        else
            w.pictures[slot] = { slotLeft, centreY - 64.388885f, 250.0f, 152.77778f };
    }

    w.title = { w.left, w.top + 214, welcomeWidth, 40 };
    w.invitation = { w.left, w.top + 258, welcomeWidth, 44 };
    return w;
}
} // namespace windowlayout
