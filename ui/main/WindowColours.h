#pragma once

#include <juce_core/juce_core.h>

/** The colours the window and its cards both draw with. */
namespace windowcolours
{
constexpr juce::uint32 lightText = 0xFFECEAE6;
constexpr juce::uint32 mutedText = 0xFF8F959D;
constexpr juce::uint32 accentColour = 0xFFFFB04A;
constexpr juce::uint32 errorColour = 0xFFFF8A80;
constexpr juce::uint32 borderColour = 0xB22A2D32;
constexpr juce::uint32 cardColour = 0xFF17181B;
} // namespace windowcolours
