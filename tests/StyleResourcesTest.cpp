/*
 * Looks up pictures compiled into the test program by resource name, decodes them and checks size,
 * darkness and transparency. Both tests share one lookup helper, so a missing resource and an
 * undecodable one fail the same assertion.
 */
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "BinaryData.h"
#include "products/Product.h"

namespace
{
juce::Image decodeResource (const juce::String& name)
{
    int size = 0;
    // An unknown name gives a null pointer, which becomes an invalid image that the callers'
    // ASSERT_TRUE catches.
    const auto* data = BinaryData::getNamedResource (name.toRawUTF8(), size);
    return data != nullptr ? juce::ImageCache::getFromMemory (data, size) : juce::Image();
}

TEST (EmbeddedPictures, EveryProductHasAPictureNamedAfterItsId)
{
    for (const auto& product : products::productTable())
    {
        // Resource names carry no hyphen: "kv-700t" becomes "kv700t_jpg".
        const auto name = product.id.removeCharacters ("-") + "_jpg";
        const auto image = decodeResource (name);
        ASSERT_TRUE (image.isValid()) << name;
        EXPECT_EQ (image.getWidth(), 720) << name;
        EXPECT_EQ (image.getHeight(), 440) << name;

        // Dark artwork: the average stays in the window's near-black range.
        double sum = 0;
        for (int y = 0; y < 440; y += 4)
            for (int x = 0; x < 720; x += 4)
                sum += image.getPixelAt (x, y).getPerceivedBrightness();
        // Every fourth pixel counts: 720 / 4 = 180 columns and 440 / 4 = 110 rows.
        EXPECT_LT (sum / (180.0 * 110.0), 0.2) << name;
    }
}

TEST (EmbeddedPictures, LogoIsAnAlphaWordmarkOfEightHundredByTwoThirtyFour)
{
    const auto logo = decodeResource ("logo_png");
    ASSERT_TRUE (logo.isValid());
    EXPECT_EQ (logo.getWidth(), 800);
    EXPECT_EQ (logo.getHeight(), 234);
    EXPECT_TRUE (logo.hasAlphaChannel());
    EXPECT_EQ (logo.getPixelAt (0, 0).getAlpha(), 0);
}
} // namespace
