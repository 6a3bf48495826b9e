#include "ui/main/WindowLayout.h"

#include <cmath>

namespace windowlayout
{
static int atLeastZero (int v) { return juce::jmax (0, v); }

ChildBounds childBounds (int W, int H, bool loggedIn)
{
    ChildBounds b;
    b.allTab = { 12, 130, 208, 38 };
    b.installedTab = { 12, 172, 208, 38 };
    b.updatesTab = { 12, 214, 208, 38 };
    b.shopButton = { 12, H - 136, 208, 38 };
    b.updateCard = { 12, H - 210, 208, 64 };
    b.accountButton = { 12, H - 88, 208, 60 };

    const int C = atLeastZero (W - sidebarWidth);
    const int T = juce::jmin (H, headerHeight);
    const int I = atLeastZero (C - 72);
    b.contentWidth = C;
    b.headerHeight = T;
    b.innerWidth = I;

    const int a = juce::jmin (I, 132);
    b.installAllButton = { 268 + I - a, 34, a, 40 };

    int r = I - a;
    r -= juce::jmin (r, 10);
    const int bw = juce::jmin (r, 100);
    b.refreshButton = { 268 + r - bw, 34, bw, 40 };

    b.viewport = { 268, T, atLeastZero (atLeastZero (C - 36) - 26), atLeastZero (H - T - footerHeight) };

    if (loggedIn)
    {
        const auto& acc = b.accountButton;
        b.loginButton = { acc.getX() + (acc.getWidth() - 208) / 2, acc.getY() + (acc.getHeight() - 40) / 2, 208, 40 };
    }
    else
    {
        b.loginButton = { 412 + (C - 560) / 2, T + 314 + (H - T - 420) / 2, 200, 44 };
    }
    return b;
}

int pictureHeight (int cardWidth)
{
    // lrint follows the current rounding mode, which is round-half-to-even by default.
    return (int) std::lrint ((float) cardWidth * 0.54f);
}

juce::Rectangle<int> GridBounds::card (int k) const
{
    return { (k % 3) * (cardWidth + 20), (k / 3) * (pictureHeight + 144), cardWidth, pictureHeight + 124 };
}

GridBounds gridBounds (int V, int viewportHeight, int n)
{
    GridBounds g;
    // A scroll view narrower than the gaps leaves no room for a card at all.
    g.cardWidth = atLeastZero ((V - 50) / 3);
    g.pictureHeight = pictureHeight (g.cardWidth);
    g.gridWidth = atLeastZero (V - 10);
    g.gridHeight = juce::jmax (viewportHeight, ((n + 2) / 3) * (g.pictureHeight + 144));
    return g;
}

CardButtons cardButtons (int W, int H, bool removeVisible)
{
    CardButtons b;
    int c = atLeastZero (W - 32);
    const int a = atLeastZero (H - 16);
    const int h = juce::jmin (a, 32);
    const int y = a - h;

    if (removeVisible)
    {
        const int r = juce::jmin (c, 68);
        b.removeButton = { 16 + c - r, y, r, h };
        c -= r;
        c -= juce::jmin (c, 6);
    }
    b.mainButton = { 16, y, c, h };
    return b;
}

FooterBounds footerBounds (int W, int H, bool loggedIn)
{
    FooterBounds f;
    const int C = atLeastZero (W - sidebarWidth);
    const int I = atLeastZero (C - 72);
    const int F = juce::jmin (H, footerHeight);
    const int B = H - F;
    f.top = { sidebarWidth, B, C, 1 };

    if (loggedIn)
    {
        const int w = juce::jmin (I, 330);
        f.folderText = { 268 + I - w, B, w, F };
        f.dot = { 268, B + F / 2 - 3, 6, 6 };
        const int r = I - w;
        f.statusText = { 268 + juce::jmin (r, 14), B, r - juce::jmin (r, 14), F };
    }
    else
    {
        f.statusText = { 268, B, I, F };
    }
    return f;
}

WelcomeBounds welcomeBounds (int W, int H)
{
    WelcomeBounds w;
    const int C = atLeastZero (W - sidebarWidth);
    w.top = (H - 420) / 2;
    w.left = (C - 560) / 2 + sidebarWidth;
    const float cx = (float) (w.left + 280);
    const float cy = (float) (w.top + 96);
    w.glowCentre = { cx, cy };

    for (int s = 0; s < 3; ++s)
    {
        const float x = (float) ((s - 1) * 160) + cx - 125.0f;
        if (s == 1)
            w.pictures[s] = { x - 14.0f, cy - 91.388885f, 278.0f, 170.77778f };
        else
            w.pictures[s] = { x, cy - 64.388885f, 250.0f, 152.77778f };
    }

    w.title = { w.left, w.top + 214, 560, 40 };
    w.invitation = { w.left, w.top + 258, 560, 44 };
    return w;
}
} // namespace windowlayout
