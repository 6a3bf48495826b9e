/*
 * Paints an update card into an image without a window and compares pixels, the bounds of drawn
 * text and click counts. The fixture builds an updater whose state comes from its settings and
 * hands it to the card, so a download or a failure is shown without any transfer. An image is a
 * snapshot: after a change of state a test has to render again. Mouse events are built by hand and
 * passed straight to the card's handlers.
 */
#include <gtest/gtest.h>

#include "support/Pixels.h"
#include "ui/style/Look.h"
#include "update/UpdateCard.h"
#include "update/Updater.h"

using testsupport::colourDistance;
using testsupport::inkBounds;
using testsupport::nearestPixel;

namespace
{
// Colours are 0xAARRGGBB and opaque, the form that at() returns, so flat areas can be compared for
// exact equality.
const juce::uint32 background = 0xFF19171A, hoverBackground = 0xFF1F1C17;
const juce::uint32 buttonFill = 0xFFECEAE6, hoverButtonFill = 0xFFFFFFFF;
const juce::uint32 track = 0xFF2C2F35, barFill = 0xFFFFB04A;
const juce::uint32 title = 0xFFFFB04A, offerLine = 0xFF8F959D, failureLine = 0xFFFF6B5A, label = 0xFF111113;
// The rows touch without overlapping, y 10 to 28 and 28 to 46, so their union is the one block
// that may hold text.
const juce::Rectangle<int> titleRow { 14, 10, 180, 18 }, secondRow { 14, 28, 180, 18 };
// The pill's pixels, without the half-covered edge columns.
const juce::Rectangle<int> button { 136, 19, 59, 26 };
// Left of the button and inside the border's corners: where the texts are visible.
const juce::Rectangle<int> textArea { 13, 2, 121, 60 };
// Inside the pill, clear of its rounded ends.
const juce::Rectangle<int> labelArea { 140, 24, 52, 17 };

// One card of 208 by 64 with an updater offering 0.2.0. Tests change what it shows through
// showDownload() and read the result from render().
struct UpdateCardTest : ::testing::Test
{
    Look look;
    update::Updater::Settings settings = update::Updater::standardSettings();
    std::unique_ptr<update::Updater> updater;
    // Declared after the updater and so destroyed before it, because the card keeps a plain
    // pointer to it.
    update::UpdateCard card;
    int clicks = 0;

    UpdateCardTest()
    {
        juce::LookAndFeel::setDefaultLookAndFeel (&look);
        card.setBounds (0, 0, 208, 64);
        card.onClick = [this]
        { ++clicks; };
        auto object = std::make_unique<juce::DynamicObject>();
        object->setProperty ("version", "0.2.0");
        object->setProperty ("url", "http://127.0.0.1/setup.run");
        // The var takes over the released object and frees it with its last reference. The offer
        // stays in the settings, so each later showDownload() offers it again.
        settings.offeredManifest = juce::var (object.release());
        showDownload (-1.0, {});
    }

    /** The card reads an updater offering 0.2.0 whose download is at `fraction` (below 0:
        none runs) and whose last failure was `failure`. */
    void showDownload (double fraction, const juce::String& failure)
    {
        settings.downloadProgress = fraction;
        settings.lastError = failure;
        // The assignment deletes the updater the card pointed to, so the new one has to be handed
        // over right after.
        updater = std::make_unique<update::Updater> (settings);
        card.setUpdater (updater.get());
    }

    // Runs before the members are destroyed, so the default no longer points at `look` when that
    // goes.
    ~UpdateCardTest() override { juce::LookAndFeel::setDefaultLookAndFeel (nullptr); }

    /** The texts lie in their rows, in their colours: the title vertically centred in the first. */
    static void expectTexts (const juce::Image& image, juce::uint32 secondLineColour)
    {
        // The row reaches x 194, under the button, but the intersection stops at x 134, so only
        // text counts as ink.
        auto titleInk = inkBounds (image, textArea.getIntersection (titleRow), juce::Colour (background));
        ASSERT_FALSE (titleInk.isEmpty());
        EXPECT_GE (titleInk.getX(), 14);
        EXPECT_LE (std::abs (titleInk.getCentreY() - titleRow.getCentreY()), 2) << titleInk.toString();
        // Smoothed glyph edges blend with the background, so the test asks for at least one pixel
        // close to the full colour, not for an exact match.
        EXPECT_LE (colourDistance (nearestPixel (image, titleRow, juce::Colour (title)), juce::Colour (title)), 8);

        auto lineInk = inkBounds (image, textArea.getIntersection (secondRow), juce::Colour (background));
        ASSERT_FALSE (lineInk.isEmpty());
        EXPECT_GE (lineInk.getX(), 14);
        EXPECT_LE (std::abs (lineInk.getCentreY() - secondRow.getCentreY()), 2) << lineInk.toString();
        // 14 + 120 = 134 keeps the search left of the pill, whose label or fill could otherwise be
        // the nearest colour.
        EXPECT_LE (colourDistance (nearestPixel (image, secondRow.withWidth (120), juce::Colour (secondLineColour)),
                                   juce::Colour (secondLineColour)),
                   8);

        // Ink anywhere in the text area must lie within the two rows, so a third line or text that
        // slips above or below them fails.
        auto all = inkBounds (image, textArea, juce::Colour (background));
        EXPECT_TRUE (titleRow.getUnion (secondRow).contains (all)) << all.toString();
    }

    /** The label's ink, centred in the pill. */
    static juce::Rectangle<int> labelInk (const juce::Image& image, juce::uint32 fill)
    {
        auto ink = inkBounds (image, labelArea, juce::Colour (fill), 24);
        // The pill starts at 135.5 and is 60 wide, which puts its centre at 165.5. Its middle row
        // is 19 + 13 = 32.
        EXPECT_LE (std::abs (ink.getCentreX() - 165), 2) << ink.toString();
        EXPECT_LE (std::abs (ink.getCentreY() - 32), 2) << ink.toString();
        EXPECT_LE (colourDistance (nearestPixel (image, button, juce::Colour (label)), juce::Colour (label)), 16);
        return ink;
    }

    // Calls paint() directly on a cleared software image, whose pixels can be read back without a
    // display. It covers what the card itself draws, not child components.
    juce::Image render()
    {
        juce::Image image (juce::Image::ARGB, card.getWidth(), card.getHeight(), true, juce::SoftwareImageType());
        juce::Graphics g (image);
        card.paint (g);
        return image;
    }

    static juce::uint32 at (const juce::Image& image, int x, int y) { return image.getPixelAt (x, y).getARGB(); }

    // The press is put at (100, 30), on the card, whatever the release point (x, y), and the event
    // is marked as dragged. A point outside therefore stands for a press on the card that is let
    // go elsewhere.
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
    // The pill covers rows 19 to 44, so 18 and 45 are the first rows outside it.
    EXPECT_EQ (at (image, 165, 18), background);
    EXPECT_EQ (at (image, 165, 45), background);
    // From 135.5 to 195.5 the pill covers columns 135 and 195 by half. The checks skip those
    // blended columns and take 137 and 194 inside, 134 and 196 outside.
    EXPECT_EQ (at (image, 137, 32), buttonFill);
    EXPECT_EQ (at (image, 194, 32), buttonFill);
    EXPECT_EQ (at (image, 134, 32), background);
    EXPECT_EQ (at (image, 196, 32), background);

    expectTexts (image, offerLine);
    labelInk (image, buttonFill);
}

TEST_F (UpdateCardTest, ShowsTheProgressBarInsteadOfTheButtonWhileDownloading)
{
    showDownload (0.5, {});
    auto image = render();
    // The bar is four rows high, 35 to 38. Half of its 180 pixels ends at x 104, so 101 is still
    // fill and 107 already track, both clear of the rounded end.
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
    // Nothing but the title and the bar: no second line, no button.
    EXPECT_FALSE (inkBounds (image, titleRow, juce::Colour (background)).isEmpty());
    // (Clear of the title's descenders and of the border's rounded corners.)
    EXPECT_TRUE (inkBounds (image, { 13, 30, 182, 5 }, juce::Colour (background), 0).isEmpty());
    // Below the bar, where the lower part of the second line and of the button would show.
    EXPECT_TRUE (inkBounds (image, { 13, 39, 182, 23 }, juce::Colour (background), 0).isEmpty());
    // Right of the bar's end at x 194, where the pill's last column would show.
    EXPECT_TRUE (inkBounds (image, { 195, 30, 11, 20 }, juce::Colour (background), 0).isEmpty());
}

TEST_F (UpdateCardTest, TheBarIsEmptyAtTheStartOfADownload)
{
    showDownload (0.0, {});
    auto image = render();
    // Two pixels in from the bar's start at 14, past the rounded corner, where the first trace of
    // fill would appear.
    EXPECT_EQ (at (image, 14 + 2, 36), track);
    EXPECT_EQ (at (image, 100, 36), track);
}

TEST_F (UpdateCardTest, HoveringLightensTheBackgroundAndWhitensTheButton)
{
    card.mouseEnter (mouseAt (10, 10));
    auto hovered = render();
    EXPECT_EQ (at (hovered, 5, 32), hoverBackground);
    EXPECT_EQ (at (hovered, 137, 32), hoverButtonFill);
    labelInk (hovered, hoverButtonFill);

    // The point lies right of the 208 wide card. The second image shows that the hover state is
    // undone and not just painted once.
    card.mouseExit (mouseAt (300, 10));
    auto left = render();
    EXPECT_EQ (at (left, 5, 32), background);
    EXPECT_EQ (at (left, 137, 32), buttonFill);
}

TEST_F (UpdateCardTest, AFailureOffersARetryWithTheButtonStillInPlace)
{
    // Painted before the failure is set, as the measure for the label's width below.
    auto offer = render();
    showDownload (-1.0, "Couldn't download the update (0).");
    auto image = render();
    EXPECT_EQ (at (image, 165, 19), buttonFill);
    EXPECT_EQ (at (image, 137, 32), buttonFill);
    EXPECT_EQ (at (image, 5, 32), background);

    expectTexts (image, failureLine);
    // "Retry" is a shorter word than "Update".
    EXPECT_LT (labelInk (image, buttonFill).getWidth(), labelInk (offer, buttonFill).getWidth());
}

TEST_F (UpdateCardTest, ClicksCountOnlyWhenReleasedOnTheCardWithNoDownloadRunning)
{
    struct Release
    {
        float x, y;
        bool counts;
    };
    // The card is half open, 0 to below 208 and 0 to below 64, so 207.9 counts and 208.0 doesn't.
    // The release at -0.5 must be compared as a fraction: cut to a whole number it would be 0 and
    // count.
    const Release releases[] = {
        { 0.0f, 0.0f, true },
        { 207.9f, 63.9f, true },
        { 100.0f, 30.0f, true },
        { 208.0f, 30.0f, false },
        { -0.5f, 30.0f, false },
        { 100.0f, 64.0f, false },
        { 100.0f, -1.0f, false },
        { 500.0f, 500.0f, false },
    };
    for (auto& r : releases)
    {
        // Reset for each row, so that one row's count can't hide another's.
        clicks = 0;
        card.mouseUp (mouseAt (r.x, r.y));
        EXPECT_EQ (clicks, r.counts ? 1 : 0) << r.x << ", " << r.y;
    }

    clicks = 0;
    int cancels = 0;
    card.onCancel = [&cancels]
    { ++cancels; };
    // The same release point that counted as a click above now has to reach onCancel instead.
    showDownload (0.3, {});
    card.mouseUp (mouseAt (100, 30));
    EXPECT_EQ (clicks, 0) << "while downloading";
    EXPECT_EQ (cancels, 1) << "while downloading the card is its Cancel";

    showDownload (-1.0, "Update failed");
    card.mouseUp (mouseAt (100, 30));
    EXPECT_EQ (clicks, 1) << "the retry";
}

TEST_F (UpdateCardTest, WithoutAnUpdaterItShowsTheOfferAndIgnoresClicks)
{
    // With no updater the card still paints the offer and its button, but a release on it has
    // nothing to start and must not reach onClick.
    card.setUpdater (nullptr);
    auto image = render();
    EXPECT_EQ (at (image, 137, 32), buttonFill);
    expectTexts (image, offerLine);
    card.mouseUp (mouseAt (100, 30));
    EXPECT_EQ (clicks, 0);
}
} // namespace
