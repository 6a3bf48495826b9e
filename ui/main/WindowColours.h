#pragma once

#include <juce_core/juce_core.h>

/** The colours the window and its cards both draw with, as ARGB. */
namespace windowcolours
{
/** The colour with its alpha byte replaced. */
constexpr juce::uint32 withAlphaByte (juce::uint32 argb, juce::uint32 alpha) { return (alpha << 24) | (argb & 0x00FFFFFFu); }

constexpr juce::uint32 windowBackground = 0xFF0F0F11;
constexpr juce::uint32 sidebarTop = 0xFF0D0D10;
constexpr juce::uint32 sidebarBottom = 0xFF08080A;
constexpr juce::uint32 lightText = 0xFFECEAE6;
constexpr juce::uint32 mutedText = 0xFF8F959D;
/** Muted text at alpha 0.7: the "LIBRARY" label and the footer's folder text. */
constexpr juce::uint32 dimText = withAlphaByte (mutedText, 0xB2);
constexpr juce::uint32 accentColour = 0xFFFFB04A;
constexpr juce::uint32 idleColour = 0xFF4ADE80;
constexpr juce::uint32 errorColour = 0xFFFF8A80;
constexpr juce::uint32 borderColour = 0xB22A2D32;
constexpr juce::uint32 cardColour = 0xFF17181B;
/** A card's outline, eased towards its hover colour by the hover's amount. */
constexpr juce::uint32 cardBorder = withAlphaByte (borderColour, 0xFF);
constexpr juce::uint32 cardBorderHovered = 0xFF4A4E56;
/** The pill of a card's ownership badge, over its picture. */
constexpr juce::uint32 badgeColour = 0xE0111214;
constexpr juce::uint32 scrollThumbColour = 0xFF2C2F35;

/** The content's glow under the header and the welcome panel's glow: the accent, faint at
    the centre and gone at the edge. */
constexpr juce::uint32 contentGlow = withAlphaByte (accentColour, 0x24);
constexpr juce::uint32 welcomeGlow = withAlphaByte (accentColour, 0x26);
constexpr juce::uint32 glowEdge = withAlphaByte (accentColour, 0x00);
/** Black at alpha 0.5 over the welcome panel's side pictures. */
constexpr juce::uint32 sidePictureShade = 0x80000000;
} // namespace windowcolours
