#include "ui/style/Drawing.h"

#include <BinaryData.h>
#include <cmath>

namespace drawing
{
juce::Colour withAlpha (juce::Colour colour, float alpha)
{
    // lrint follows the current rounding mode, which rounds halves to even by default;
    // the framework's own float conversion would truncate instead.
    return colour.withAlpha ((juce::uint8) juce::jlimit (0, 255, (int) std::lrint (alpha * 255.0f)));
}

juce::Colour withAlpha (juce::uint32 argb, float alpha) { return withAlpha (juce::Colour (argb), alpha); }

juce::Font font (float height, bool bold) { return juce::Font (height, bold ? juce::Font::bold : juce::Font::plain); }

juce::Font boldFont (float height) { return font (height, true); }

juce::Font plainFont (float height) { return font (height, false); }

juce::Image embeddedImage (const juce::String& resourceName)
{
    int size = 0;
    if (auto* data = BinaryData::getNamedResource (resourceName.toRawUTF8(), size))
        return juce::ImageCache::getFromMemory (data, size);
    return {};
}
} // namespace drawing
