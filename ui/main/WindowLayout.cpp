#include "ui/main/WindowLayout.h"

#include <cmath>

namespace windowlayout
{
static int atLeastZero (int v) { return juce::jmax (0, v); }

ChildBounds childBounds (int width, int height, bool loggedIn)
{
    ChildBounds b;
    b.allTab = { 12, 130, 208, 38 };
    b.installedTab = { 12, 172, 208, 38 };
    b.updatesTab = { 12, 214, 208, 38 };
    b.shopButton = { 12, height - 136, 208, 38 };
    b.updateCard = { 12, height - 210, 208, 64 };
    b.accountButton = { 12, height - 88, 208, 60 };

    const int contentWidth = atLeastZero (width - sidebarWidth);
    const int header = juce::jmin (height, headerHeight);
    const int innerWidth = atLeastZero (contentWidth - 72);
    b.contentWidth = contentWidth;
    b.headerHeight = header;
    b.innerWidth = innerWidth;

    const int installAllWidth = juce::jmin (innerWidth, 132);
    b.installAllButton = { 268 + innerWidth - installAllWidth, 34, installAllWidth, 40 };

    int roomLeft = innerWidth - installAllWidth;
    roomLeft -= juce::jmin (roomLeft, 10);
    const int refreshWidth = juce::jmin (roomLeft, 100);
    b.refreshButton = { 268 + roomLeft - refreshWidth, 34, refreshWidth, 40 };

    b.viewport = { 268, header, atLeastZero (atLeastZero (contentWidth - 36) - 26), atLeastZero (height - header - footerHeight) };

    if (loggedIn)
    {
        const auto& account = b.accountButton;
        b.loginButton = { account.getX() + (account.getWidth() - 208) / 2, account.getY() + (account.getHeight() - 40) / 2, 208, 40 };
    }
    else
    {
        b.loginButton = { 412 + (contentWidth - 560) / 2, header + 314 + (height - header - 420) / 2, 200, 44 };
    }
    return b;
}

int pictureHeight (int cardWidth)
{
    // lrint follows the current rounding mode, which is round-half-to-even by default.
    return (int) std::lrint ((float) cardWidth * 0.54f);
}

juce::Rectangle<int> GridBounds::card (int index) const
{
    return { (index % 3) * (cardWidth + 20), (index / 3) * (pictureHeight + 144), cardWidth, pictureHeight + 124 };
}

GridBounds gridBounds (int viewportWidth, int viewportHeight, int visibleCards)
{
    GridBounds g;
    // A scroll view narrower than the gaps leaves no room for a card at all.
    g.cardWidth = atLeastZero ((viewportWidth - 50) / 3);
    g.pictureHeight = pictureHeight (g.cardWidth);
    g.gridWidth = atLeastZero (viewportWidth - 10);
    g.gridHeight = juce::jmax (viewportHeight, ((visibleCards + 2) / 3) * (g.pictureHeight + 144));
    return g;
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
    return b;
}

FooterBounds footerBounds (int width, int height, bool loggedIn)
{
    FooterBounds f;
    const int contentWidth = atLeastZero (width - sidebarWidth);
    const int innerWidth = atLeastZero (contentWidth - 72);
    const int footer = juce::jmin (height, footerHeight);
    const int footerTop = height - footer;
    f.top = { sidebarWidth, footerTop, contentWidth, 1 };

    if (loggedIn)
    {
        const int folderWidth = juce::jmin (innerWidth, 330);
        f.folderText = { 268 + innerWidth - folderWidth, footerTop, folderWidth, footer };
        f.dot = { 268, footerTop + footer / 2 - 3, 6, 6 };
        const int statusRoom = innerWidth - folderWidth;
        f.statusText = { 268 + juce::jmin (statusRoom, 14), footerTop, statusRoom - juce::jmin (statusRoom, 14), footer };
    }
    else
    {
        f.statusText = { 268, footerTop, innerWidth, footer };
    }
    return f;
}

WelcomeBounds welcomeBounds (int width, int height)
{
    WelcomeBounds w;
    const int contentWidth = atLeastZero (width - sidebarWidth);
    w.top = (height - 420) / 2;
    w.left = (contentWidth - 560) / 2 + sidebarWidth;
    const float centreX = (float) (w.left + 280);
    const float centreY = (float) (w.top + 96);
    w.glowCentre = { centreX, centreY };

    for (int slot = 0; slot < 3; ++slot)
    {
        const float slotLeft = (float) ((slot - 1) * 160) + centreX - 125.0f;
        if (slot == 1)
            w.pictures[slot] = { slotLeft - 14.0f, centreY - 91.388885f, 278.0f, 170.77778f };
        else
            w.pictures[slot] = { slotLeft, centreY - 64.388885f, 250.0f, 152.77778f };
    }

    w.title = { w.left, w.top + 214, 560, 40 };
    w.invitation = { w.left, w.top + 258, 560, 44 };
    return w;
}
} // namespace windowlayout
