#include <gtest/gtest.h>

#include "update/UpdateCard.h"
#include "update/Updater.h"

namespace
{
const juce::uint32 background = 0xFF19171A, hoverBackground = 0xFF1F1C17;
const juce::uint32 buttonFill = 0xFFECEAE6, hoverButtonFill = 0xFFFFFFFF;
const juce::uint32 track = 0xFF2C2F35, barFill = 0xFFFFB04A;

struct UpdateCardTest : ::testing::Test
{
    Updater updater;
    UpdateCard card;
    int clicks = 0;

    UpdateCardTest()
    {
        card.setBounds (0, 0, 208, 64);
        card.updater = &updater;
        card.onClick = [this] { ++clicks; };
        auto object = std::make_unique<juce::DynamicObject>();
        object->setProperty ("version", "0.2.0");
        object->setProperty ("url", "http://127.0.0.1/setup.run");
        updater.manifest = juce::var (object.release());
    }

    juce::Image render()
    {
        juce::Image image (juce::Image::ARGB, card.getWidth(), card.getHeight(), true, juce::SoftwareImageType());
        juce::Graphics g (image);
        card.paint (g);
        return image;
    }

    static juce::uint32 at (const juce::Image& image, int x, int y) { return image.getPixelAt (x, y).getARGB(); }

    /** The pixels of a rectangle that differ from the card's background. */
    static int inked (const juce::Image& image, juce::Rectangle<int> area, juce::uint32 plain)
    {
        int count = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                count += at (image, x, y) != plain ? 1 : 0;
        return count;
    }

    juce::MouseEvent mouseAt (float x, float y)
    {
        auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { x, y }, {},
                                 juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                                 &card, &card, now, { 100.0f, 30.0f }, now, 1, true);
    }
};

TEST_F (UpdateCardTest, OffersTheUpdateWithAPillButtonAtItsPlace)
{
    auto image = render();
    EXPECT_EQ (at (image, 5, 32), background);
    // The pill at (135.5, 19, 60, 26): its flat top and bottom edges fall on whole pixels,
    // and its sides clear the "Update" label.
    EXPECT_EQ (at (image, 165, 19), buttonFill);
    EXPECT_EQ (at (image, 165, 44), buttonFill);
    EXPECT_EQ (at (image, 165, 18), background);
    EXPECT_EQ (at (image, 165, 45), background);
    EXPECT_EQ (at (image, 137, 32), buttonFill);
    EXPECT_EQ (at (image, 194, 32), buttonFill);
    EXPECT_EQ (at (image, 134, 32), background);
    EXPECT_EQ (at (image, 196, 32), background);
}

TEST_F (UpdateCardTest, ShowsTheProgressBarInsteadOfTheButtonWhileDownloading)
{
    updater.progress = 0.5;
    auto image = render();
    for (int y = 35; y < 39; ++y)
    {
        EXPECT_EQ (at (image, 20, y), barFill) << y;
        EXPECT_EQ (at (image, 101, y), barFill) << y;
        EXPECT_EQ (at (image, 107, y), track) << y;
        EXPECT_EQ (at (image, 180, y), track) << y;
    }
    EXPECT_EQ (at (image, 50, 34), background);
    EXPECT_EQ (at (image, 50, 39), background);
    // The fill ends at 14 + 90 with a corner radius of 2: the last column is mostly fill,
    // the next one mostly track.
    auto end = image.getPixelAt (103, 36), after = image.getPixelAt (104, 36);
    EXPECT_GT (end.getRed(), after.getRed());
    // Where the pill would be, below the title and around the bar, there is only background.
    EXPECT_EQ (inked (image, { 136, 29, 60, 6 }, background), 0);
    EXPECT_EQ (inked (image, { 136, 39, 60, 7 }, background), 0);
}

TEST_F (UpdateCardTest, TheBarIsEmptyAtTheStartOfADownload)
{
    updater.progress = 0.0;
    auto image = render();
    EXPECT_EQ (at (image, 14 + 2, 36), track);
    EXPECT_EQ (at (image, 100, 36), track);
}

TEST_F (UpdateCardTest, HoveringLightensTheBackgroundAndWhitensTheButton)
{
    card.mouseEnter (mouseAt (10, 10));
    auto hovered = render();
    EXPECT_EQ (at (hovered, 5, 32), hoverBackground);
    EXPECT_EQ (at (hovered, 137, 32), hoverButtonFill);

    card.mouseExit (mouseAt (300, 10));
    auto left = render();
    EXPECT_EQ (at (left, 5, 32), background);
    EXPECT_EQ (at (left, 137, 32), buttonFill);
}

TEST_F (UpdateCardTest, AFailureOffersARetryWithTheButtonStillInPlace)
{
    updater.error = "Couldn't download the update (0).";
    auto image = render();
    EXPECT_EQ (at (image, 165, 19), buttonFill);
    EXPECT_EQ (at (image, 137, 32), buttonFill);
    EXPECT_EQ (at (image, 5, 32), background);
}

TEST_F (UpdateCardTest, ClicksCountOnlyWhenReleasedOnTheCardWithNoDownloadRunning)
{
    struct Release
    {
        float x, y;
        bool counts;
    };
    const Release releases[] = {
        { 0.0f, 0.0f, true },      { 207.9f, 63.9f, true }, { 100.0f, 30.0f, true },
        { 208.0f, 30.0f, false }, { -0.5f, 30.0f, false }, { 100.0f, 64.0f, false },
        { 100.0f, -1.0f, false }, { 500.0f, 500.0f, false },
    };
    for (auto& r : releases)
    {
        clicks = 0;
        card.mouseUp (mouseAt (r.x, r.y));
        EXPECT_EQ (clicks, r.counts ? 1 : 0) << r.x << ", " << r.y;
    }

    clicks = 0;
    updater.progress = 0.3;
    card.mouseUp (mouseAt (100, 30));
    EXPECT_EQ (clicks, 0) << "while downloading";

    updater.progress = -1.0;
    updater.error = "Update failed";
    card.mouseUp (mouseAt (100, 30));
    EXPECT_EQ (clicks, 1) << "the retry";
}

TEST_F (UpdateCardTest, WithoutAnUpdaterItShowsTheOfferAndIgnoresClicks)
{
    card.updater = nullptr;
    auto image = render();
    EXPECT_EQ (at (image, 137, 32), buttonFill);
    card.mouseUp (mouseAt (100, 30));
    EXPECT_EQ (clicks, 0);
}
} // namespace
