#pragma once

#include <functional>
#include <juce_gui_basics/juce_gui_basics.h>

namespace testsupport
{
/** A transparent ARGB image of the given size painted by `paint` with the software renderer. */
juce::Image renderToImage (int width, int height, const std::function<void (juce::Graphics&)>& paint);

/** Largest difference between two colours over the four premultiplied channels. */
int colourDistance (juce::Colour a, juce::Colour b);

/** Bounds of the pixels of `area` that differ from `background` by more than `tolerance`; empty when none do. */
juce::Rectangle<int> inkBounds (const juce::Image& image, juce::Rectangle<int> area,
                                juce::Colour background = juce::Colour(), int tolerance = 8);

/** The most opaque pixel of `area` (the core of a glyph drawn on a transparent image). */
juce::Colour mostOpaquePixel (const juce::Image& image, juce::Rectangle<int> area);

/** The pixel of `area` nearest to `target`. */
juce::Colour nearestPixel (const juce::Image& image, juce::Rectangle<int> area, juce::Colour target);
} // namespace testsupport
