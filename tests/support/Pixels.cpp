/*
 * Paints into an in-memory image and measures the result pixel by pixel. The scans first clip
 * their area to the image, so an area reaching outside it is allowed, and an area with nothing in
 * it gives an empty rectangle or a transparent colour. Differences are judged by the largest gap
 * in one premultiplied channel, from 0 to 255.
 */
#include "support/Pixels.h"

namespace testsupport
{
juce::Image renderToImage (int width, int height, const std::function<void (juce::Graphics&)>& paint)
{
    juce::Image image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    {
        // The inner scope ends the drawing context before the image is handed out.
        juce::Graphics g (image);
        paint (g);
    }
    return image;
}

int colourDistance (juce::Colour a, juce::Colour b)
{
    // Premultiplied, all fully transparent colours are equal, whatever their hue. Transparent
    // against opaque black gives 255, from alpha alone.
    const auto pa = a.getPixelARGB(), pb = b.getPixelARGB();
    return juce::jmax (std::abs ((int) pa.getAlpha() - (int) pb.getAlpha()),
                       std::abs ((int) pa.getRed() - (int) pb.getRed()),
                       std::abs ((int) pa.getGreen() - (int) pb.getGreen()),
                       std::abs ((int) pa.getBlue() - (int) pb.getBlue()));
}

juce::Rectangle<int> inkBounds (const juce::Image& image, juce::Rectangle<int> area,
                                juce::Colour background, int tolerance)
{
    area = area.getIntersection (image.getBounds());
    // The bounds start inside out, so the first hit sets all four and no hit leaves right <= left.
    // Right and bottom are exclusive: a lone hit at (3, 5) gives 3, 5, 4, 6, a 1 by 1 rectangle.
    int left = area.getRight(), top = area.getBottom(), right = area.getX(), bottom = area.getY();

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (colourDistance (image.getPixelAt (x, y), background) > tolerance)
            {
                left = juce::jmin (left, x);
                top = juce::jmin (top, y);
                right = juce::jmax (right, x + 1);
                bottom = juce::jmax (bottom, y + 1);
            }

    if (right <= left || bottom <= top)
        return {};

    return { left, top, right - left, bottom - top };
}

juce::Colour mostOpaquePixel (const juce::Image& image, juce::Rectangle<int> area)
{
    area = area.getIntersection (image.getBounds());
    juce::Colour best;

    // Only a strictly higher alpha replaces the best, so the first of equals in reading order
    // wins.
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt (x, y).getAlpha() > best.getAlpha())
                best = image.getPixelAt (x, y);

    return best;
}

juce::Colour nearestPixel (const juce::Image& image, juce::Rectangle<int> area, juce::Colour target)
{
    area = area.getIntersection (image.getBounds());
    juce::Colour best;
    // Above the largest possible distance of 255, so the first pixel is always taken.
    int bestDistance = 1000;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            const auto d = colourDistance (c, target);

            if (d < bestDistance)
            {
                best = c;
                bestDistance = d;
            }
        }

    return best;
}
} // namespace testsupport
