#include <gtest/gtest.h>

#include "support/Pixels.h"
#include "support/TestSupport.h"
#include "support/WindowProbe.h"
#include "support/WindowWorld.h"
#include "ui/main/MainComponent.h"
#include "ui/main/WindowLayout.h"
#include "ui/style/Look.h"

using testsupport::colourDistance;
using testsupport::inkBounds;
using testsupport::nearestPixel;
using testsupport::pumpUntil;

namespace
{
const juce::Colour background (0xFF0F0F11);
const juce::Colour cardColour (0xFF17181B);
const juce::Colour lightText (0xFFECEAE6);

/** The main component drawn at scale 2, as snapshot mode draws it; checked at the
    coordinates of the window's own geometry, doubled. */
struct MainWindowPicture : ::testing::Test
{
    MainWindowPicture() { juce::LookAndFeel::setDefaultLookAndFeel (&look); }
    ~MainWindowPicture() override
    {
        window.reset();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    juce::Image shot() const { return window->createComponentSnapshot (window->getLocalBounds(), true, 2.0f); }

    static juce::Colour at (const juce::Image& image, float x, float y)
    {
        return image.getPixelAt ((int) (x * 2.0f), (int) (y * 2.0f));
    }

    /** The largest colour difference between two pictures over an area given in window pixels. */
    static int largestDifference (const juce::Image& a, const juce::Image& b, juce::Rectangle<float> area)
    {
        int largest = 0;
        const auto r = (area * 2.0f).toNearestInt();
        for (int y = r.getY(); y < r.getBottom(); y += 3)
            for (int x = r.getX(); x < r.getRight(); x += 3)
                largest = juce::jmax (largest, colourDistance (a.getPixelAt (x, y), b.getPixelAt (x, y)));
        return largest;
    }

    static juce::Rectangle<int> doubled (juce::Rectangle<int> r) { return r * 2; }

    Look look;
    testsupport::WindowWorld world;
    std::unique_ptr<MainComponent> window = world.makeWindow();
};
} // namespace

TEST_F (MainWindowPicture, WelcomesALoggedOutUserWithThreePicturesATitleAndTheLoginButton)
{
    ASSERT_TRUE (world.waitForStartRequests (*window));
    const auto withPictures = shot();
    ASSERT_EQ (withPictures.getWidth(), 2240);
    ASSERT_EQ (withPictures.getHeight(), 1440);

    // Slots 0, 1, 2 of the panel, and the same panel with the pictures taken away.
    const auto w = windowlayout::welcomeBounds (1120, 720);
    for (auto* row : probe (*window).cards())
        ASSERT_TRUE (row->picture().isValid()) << row->product().id << ": picture missing from the resources";
    for (auto* row : probe (*window).cards())
        row->setPicture ({});
    window->repaint();
    const auto without = shot();

    for (int slot = 0; slot < 3; ++slot)
    {
        // The part of each slot that the middle picture does not cover.
        auto area = w.pictures[slot].reduced (20.0f);
        if (slot == 0)
            area = area.withRight (w.pictures[1].getX());
        if (slot == 2)
            area = area.withLeft (w.pictures[1].getRight());
        EXPECT_GT (largestDifference (withPictures, without, area), 16) << "slot " << slot;

        // The rounded corner clips the picture: its very corner shows what lies beneath.
        const auto corner = w.pictures[slot].getTopLeft() + juce::Point<float> (1.0f, 1.0f);
        if (slot != 2) // the right picture's top-left corner lies under the middle one
        {
            EXPECT_LE (colourDistance (at (withPictures, corner.x, corner.y), at (without, corner.x, corner.y)), 2)
                << "slot " << slot;
        }
    }

    EXPECT_LE (colourDistance (nearestPixel (without, doubled (w.title), lightText), lightText), 24);
    EXPECT_GT (colourDistance (nearestPixel (without, doubled (w.title.withY (w.title.getY() - 10).withHeight (8)), lightText),
                               lightText),
               100);
    EXPECT_FALSE (inkBounds (without, doubled (w.invitation), background).isEmpty());
    // The login button's pill, beside its caption.
    EXPECT_EQ (at (without, 600.0f, 525.0f), juce::Colour (0xFFFFFFFF));
    // No tabs, no header, no footer dot while logged out.
    EXPECT_TRUE (inkBounds (without, doubled ({ 12, 100, 208, 160 }), juce::Colour (0xFF0D0D10), 12).isEmpty());
    EXPECT_LE (colourDistance (at (without, 271.0f, 698.0f), background), 4);
}

TEST_F (MainWindowPicture, ShowsSixCardsAndAGreenDotWhenLoggedIn)
{
    ASSERT_TRUE (world.waitForStartRequests (*window));
    ASSERT_TRUE (world.logIn (*window));
    window->setMessage ({}, false);
    const auto image = shot();

    const auto grid = windowlayout::gridBounds (826, 572, 6);
    for (int k = 0; k < 6; ++k)
    {
        const auto card = grid.card (k).translated (268, 104);
        EXPECT_LE (colourDistance (at (image, (float) card.getX() + 5.0f, (float) card.getY() + 239.0f), cardColour), 2)
            << "card " << k;
        // Between the cards and beside them lies the window's background.
        EXPECT_GT (colourDistance (at (image, (float) card.getRight() + 10.0f, (float) card.getY() + 239.0f), cardColour), 2)
            << "card " << k;
    }

    EXPECT_LE (colourDistance (at (image, 271.0f, 698.0f), juce::Colour (0xFF4ADE80)), 2);
    // "Ready" in the status line, the install folder on the right, the title in the header.
    EXPECT_FALSE (inkBounds (image, doubled ({ 282, 676, 100, 44 }), background).isEmpty());
    EXPECT_FALSE (inkBounds (image, doubled ({ 754, 676, 330, 44 }), background).isEmpty());
    EXPECT_LE (colourDistance (nearestPixel (image, doubled ({ 268, 30, 200, 34 }), lightText), lightText), 24);
}

TEST_F (MainWindowPicture, TurnsTheDotRedForAFailureAndAmberWhileInstalling)
{
    ASSERT_TRUE (world.waitForStartRequests (*window));
    ASSERT_TRUE (world.logIn (*window));
    const juce::Colour red (0xFFFF8A80), amber (0xFFFFB04A);

    window->setMessage ("Something went wrong.", true);
    auto image = shot();
    EXPECT_LE (colourDistance (at (image, 271.0f, 698.0f), red), 2);
    EXPECT_LE (colourDistance (nearestPixel (image, doubled ({ 282, 676, 200, 44 }), red), red), 24);

    devservice::Fault slow;
    slow.chunkDelayMs = 3000;
    slow.noLength = true;
    world.service.addFault ("/v1/download", slow);
    window->productModel().enqueue ("kv-dust");
    ASSERT_TRUE (window->isInstalling());
    image = shot();
    EXPECT_LE (colourDistance (at (image, 271.0f, 698.0f), amber), 2);
    window.reset(); // ends the slow download
}

TEST_F (MainWindowPicture, ExplainsAnEmptyTab)
{
    ASSERT_TRUE (world.waitForStartRequests (*window));
    ASSERT_TRUE (world.logIn (*window));
    // A band through the middle of the list area, below the header's glow.
    const auto list = doubled (probe (*window).cardView().getBounds().withSizeKeepingCentre (826, 60));

    window->selectTab (2);
    for (auto* row : probe (*window).cards())
        EXPECT_FALSE (row->isVisible());
    const auto upToDate = inkBounds (shot(), list, background, 12);
    window->selectTab (1);
    const auto nothingInstalled = inkBounds (shot(), list, background, 12);

    // Two different one-line texts, each centred in the list area.
    ASSERT_FALSE (upToDate.isEmpty());
    ASSERT_FALSE (nothingInstalled.isEmpty());
    EXPECT_GT (nothingInstalled.getWidth(), upToDate.getWidth() + 100);
    EXPECT_NEAR (upToDate.getCentreX(), list.getCentreX(), 6);
    EXPECT_NEAR (upToDate.getCentreY(), list.getCentreY(), 6);
    EXPECT_NEAR (nothingInstalled.getCentreX(), list.getCentreX(), 6);
    EXPECT_LT (upToDate.getHeight(), 40);
}
