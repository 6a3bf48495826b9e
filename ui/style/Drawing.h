#pragma once

#include <juce_graphics/juce_graphics.h>

/** The few drawing rules every painter of the window shares, so that a colour given with
    an alpha fraction, or a text of a given weight, comes out the same wherever it is drawn. */
namespace drawing
{
/** The colour with its alpha byte replaced by the fraction times 255, rounded to the
    nearest whole number with halves to even and kept within 0..255 (0.4 gives 0x66,
    0.85 gives 0xD9, 0.5 gives 0x80). */
juce::Colour withAlpha (juce::Colour colour, float alpha);
juce::Colour withAlpha (juce::uint32 argb, float alpha);

/** The look's text faces are chosen by weight alone, so a height and the weight are all
    a painter asks for. */
juce::Font font (float height, bool bold);
juce::Font boldFont (float height);
juce::Font plainFont (float height);

/** A picture compiled into the program, by its resource name ("logo_png"); an invalid
    image when there is none of that name. */
juce::Image embeddedImage (const juce::String& resourceName);
} // namespace drawing
