/*
 * Pins the pixel positions that the windowlayout functions compute from a plain width and height,
 * without opening a window. At 1120 by 720 the exact values chain: the 826 by 572 viewport from
 * childBounds goes into gridBounds, whose 258 by 263 cards go into cardButtons. A parameterised
 * test walks the same chain at sizes too small for the layout and asks that widths and heights
 * stay at zero or above. Edges shared between tests, such as 1084 on the right, have to move
 * together.
 */
#include <gtest/gtest.h>

#include "ui/main/WindowLayout.h"

using namespace windowlayout;
using R = juce::Rectangle<int>;

TEST (WindowLayout, PlacesEveryChildOfTheFullSizeWindow)
{
    // Both states run against the same numbers, so logging in may move nothing here but the login
    // button.
    for (bool loggedIn : { true, false })
    {
        auto b = childBounds (1120, 720, loggedIn);
        EXPECT_EQ (b.allTab, R (12, 130, 208, 38));
        EXPECT_EQ (b.installedTab, R (12, 172, 208, 38));
        EXPECT_EQ (b.updatesTab, R (12, 214, 208, 38));
        EXPECT_EQ (b.updateCard, R (12, 510, 208, 64));
        EXPECT_EQ (b.shopButton, R (12, 584, 208, 38));
        EXPECT_EQ (b.accountButton, R (12, 632, 208, 60));
        // Counted back from the right edge at 1084: 1084 - 132 = 952, then a gap of 10 and a width
        // of 100 give 842.
        EXPECT_EQ (b.refreshButton, R (842, 34, 100, 40));
        EXPECT_EQ (b.installAllButton, R (952, 34, 132, 40));
        EXPECT_EQ (b.viewport, R (268, 104, 826, 572));
        // Logged out, the button is centred in the content: 232 + 888 / 2 = 676, less half of 200,
        // is 576. Logged in, it sits in the sidebar column.
        EXPECT_EQ (b.loginButton, loggedIn ? R (12, 642, 208, 40) : R (576, 516, 200, 44));
    }
}

TEST (WindowLayout, LaysOutSixCardsOnTwoLinesWithoutScrolling)
{
    auto g = gridBounds (826, 572, 6);
    // Three columns with two gaps of 20 share 816: (816 - 40) / 3 rounds down to 258, so a card
    // starts every 278 pixels.
    EXPECT_EQ (g.cardWidth, 258);
    EXPECT_EQ (g.pictureHeight, 139);
    EXPECT_EQ (g.gridWidth, 816);
    EXPECT_EQ (g.gridHeight, 572); // two lines of 283 make 566, less than the view
    EXPECT_EQ (g.card (0), R (0, 0, 258, 263));
    EXPECT_EQ (g.card (1), R (278, 0, 258, 263));
    EXPECT_EQ (g.card (2), R (556, 0, 258, 263));
    EXPECT_EQ (g.card (5), R (556, 283, 258, 263));

    // A seventh card opens a third line and outgrows the view at 849, while an empty grid still
    // fills it.
    EXPECT_EQ (gridBounds (826, 572, 7).gridHeight, 3 * 283);
    EXPECT_EQ (gridBounds (826, 572, 0).gridHeight, 572);
}

TEST (WindowLayout, PlacesTheCardButtons)
{
    // With margins of 16, remove starts at 258 - 16 - 68 = 174 and main ends 6 before it. Without
    // remove, main takes all 226 between the margins.
    auto withRemove = cardButtons (258, 263, true);
    EXPECT_EQ (withRemove.removeButton, R (174, 215, 68, 32));
    EXPECT_EQ (withRemove.mainButton, R (16, 215, 152, 32));
    EXPECT_EQ (cardButtons (258, 263, false).mainButton, R (16, 215, 226, 32));
}

TEST (WindowLayout, PlacesTheFooterAndTheWelcomePanel)
{
    auto in = footerBounds (1120, 720, true);
    EXPECT_EQ (in.top, R (232, 676, 888, 1));
    // Right-aligned to the inner area's right edge at 1084, where the status text's room ends.
    EXPECT_EQ (in.folderText, R (754, 676, 330, 44));
    EXPECT_EQ (in.dot, R (268, 695, 6, 6));
    EXPECT_EQ (in.statusText, R (282, 676, 472, 44));
    // Without the dot's 14 pixels and the folder text, the status runs from 268 to 1084.
    EXPECT_EQ (footerBounds (1120, 720, false).statusText, R (268, 676, 816, 44));

    auto w = welcomeBounds (1120, 720);
    EXPECT_EQ (w.left, 396);
    EXPECT_EQ (w.top, 150);
    EXPECT_EQ (w.glowCentre, juce::Point<float> (676.0f, 246.0f));
    EXPECT_FLOAT_EQ (w.pictures[0].getX(), 391.0f);
    EXPECT_NEAR (w.pictures[0].getY(), 181.61f, 0.01f);
    // 537 + 278 / 2 = 676, so the middle picture is centred on the glow.
    EXPECT_FLOAT_EQ (w.pictures[1].getX(), 537.0f);
    EXPECT_NEAR (w.pictures[1].getY(), 154.61f, 0.01f);
    EXPECT_FLOAT_EQ (w.pictures[1].getWidth(), 278.0f);
    EXPECT_FLOAT_EQ (w.pictures[2].getX(), 711.0f);
    EXPECT_EQ (w.title, R (396, 364, 560, 40));
    EXPECT_EQ (w.invitation, R (396, 408, 560, 44));
    // Radius 330 around (676, 246): the edge lies at 1006, and the square starts at 346 and at
    // -84, above the window.
    EXPECT_EQ (w.glowEdge, juce::Point<float> (1006.0f, 246.0f));
    EXPECT_EQ (w.glowArea, juce::Rectangle<float> (346.0f, -84.0f, 660.0f, 660.0f));
}

TEST (WindowLayout, PlacesWhatTheSidebarAndTheHeaderDrawThemselves)
{
    auto s = sidebarBounds (1120, 720);
    EXPECT_EQ (s.area, R (0, 0, 232, 720));
    EXPECT_EQ (s.edge, R (231, 0, 1, 720));
    EXPECT_EQ (s.logo, juce::Rectangle<float> (24.0f, 26.0f, 128.0f, 37.44f));
    EXPECT_EQ (s.wordmark, R (24, 70, 190, 16));
    EXPECT_EQ (s.libraryLabel, R (26, 108, 180, 16));
    // A window smaller than the sidebar cuts it to the window's own size.
    EXPECT_EQ (sidebarBounds (100, 50).area, R (0, 0, 100, 50));

    auto h = headerBounds (1120, 720);
    EXPECT_EQ (h.title, R (268, 30, 816, 34));
    // Ends at 824, which leaves 18 before the refresh button at 842.
    EXPECT_EQ (h.summary, R (268, 66, 556, 18));
    EXPECT_EQ (h.glowCentre, juce::Point<float> (1000.0f, -80.0f));
    EXPECT_EQ (h.glowEdge, juce::Point<float> (1000.0f, 460.0f));
    // The glow's square around its centre, cut to the content right of the sidebar.
    EXPECT_EQ (h.glowArea, R (460, 0, 660, 460));
    EXPECT_EQ (headerBounds (1120, 90).glowArea, R (460, 0, 660, 90));
}

struct Size
{
    int width, height;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Size's namespace;
// otherwise a failure prints the parameter as raw bytes.
void PrintTo (const Size& s, std::ostream* os) { *os << s.width << " x " << s.height; }

class DegenerateSize : public ::testing::TestWithParam<Size>
{
};

// A failure reports the line in here for every caller, so `what` has to name the rectangle.
static void expectNoNegativeSize (const R& r, const char* what)
{
    EXPECT_GE (r.getWidth(), 0) << what;
    EXPECT_GE (r.getHeight(), 0) << what;
}

TEST_P (DegenerateSize, GivesNoRectangleANegativeSize)
{
    const auto [W, H] = GetParam();
    for (bool loggedIn : { true, false })
    {
        auto b = childBounds (W, H, loggedIn);
        EXPECT_EQ (b.headerHeight, juce::jmin (H, 104));
        EXPECT_EQ (b.contentWidth, juce::jmax (0, W - 232));
        // std::pair deduces const char* from each literal, which gives names of different lengths
        // one common type for the list.
        for (auto [r, what] : { std::pair (b.installAllButton, "install all"), std::pair (b.refreshButton, "refresh"),
                                std::pair (b.viewport, "viewport"), std::pair (b.loginButton, "login") })
            expectNoNegativeSize (r, what);

        auto s = sidebarBounds (W, H);
        auto h = headerBounds (W, H);
        for (auto [r, what] : { std::pair (s.area, "sidebar"), std::pair (s.edge, "sidebar edge"),
                                std::pair (h.glowArea, "glow"), std::pair (h.title, "title"),
                                std::pair (h.summary, "summary") })
            expectNoNegativeSize (r, what);

        auto f = footerBounds (W, H, loggedIn);
        for (auto [r, what] : { std::pair (f.top, "footer edge"), std::pair (f.folderText, "folder"),
                                std::pair (f.dot, "dot"), std::pair (f.statusText, "status") })
            expectNoNegativeSize (r, what);

        auto g = gridBounds (b.viewport.getWidth(), b.viewport.getHeight(), 6);
        EXPECT_GE (g.gridWidth, 0);
        for (int k = 0; k < 6; ++k)
            expectNoNegativeSize (g.card (k), "card");

        // 124 is the card's part below its picture: 139 + 124 = 263 at full size.
        auto c = cardButtons (g.cardWidth, g.pictureHeight + 124, true);
        expectNoNegativeSize (c.mainButton, "main button");
        expectNoNegativeSize (c.removeButton, "remove button");
    }
}

// Sizes on and just under the limits: 232 is the sidebar's width, 103 is one less than the header,
// and 148 is header plus footer (104 + 44), which leaves the view no height. Test names may not
// hold spaces, hence "1120x40".
INSTANTIATE_TEST_SUITE_P (WindowLayout, DegenerateSize,
                          ::testing::Values (Size { 0, 0 }, Size { 100, 50 }, Size { 232, 103 }, Size { 231, 720 },
                                             Size { 1120, 103 }, Size { 1120, 40 }, Size { 300, 720 },
                                             Size { 340, 148 }),
                          [] (const auto& testInfo)
                          { return std::to_string (testInfo.param.width) + "x" + std::to_string (testInfo.param.height); });

TEST (WindowLayout, ShrinksTheScrollViewToNothingBelowTheHeaderHeight)
{
    auto b = childBounds (1120, 90, true);
    EXPECT_EQ (b.headerHeight, 90);
    EXPECT_EQ (b.viewport, R (268, 90, 826, 0));

    auto narrow = childBounds (200, 720, true);
    EXPECT_EQ (narrow.contentWidth, 0);
    // The left edge stays at 268, beyond the 200 pixel window; the width gives way instead.
    EXPECT_EQ (narrow.installAllButton, R (268, 34, 0, 40));
    EXPECT_EQ (narrow.viewport.getWidth(), 0);
    EXPECT_EQ (gridBounds (0, 572, 6).cardWidth, 0);
}
