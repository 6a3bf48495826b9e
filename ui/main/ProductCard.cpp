/*
 * Draws one product card and places its two buttons. paint() reads the badge, status, progress and
 * hoverAmount as they stand, so a change to one shows only at the next repaint. The mouse handlers
 * just flip the flag that hoverAmount is eased towards. The picture's height and the buttons'
 * bounds come from windowlayout, which sizes the grid's cards too, so both agree on where the
 * picture ends.
 */
#include "ui/main/ProductCard.h"

#include <cmath>

#include "ui/main/WindowColours.h"
#include "ui/main/WindowLayout.h"
#include "ui/style/Drawing.h"

using namespace windowcolours;
using drawing::font;
using drawing::withAlpha;

// Keeps its own copy of the product. The picture is looked up by the id without its hyphens:
// "kv-700t" asks for "kv700t_jpg". paint() skips an image that is not valid.
ProductCard::ProductCard (const products::Product& p)
    : product (p), image (drawing::embeddedImage (p.id.removeCharacters ("-") + "_jpg"))
{
    addChildComponent (mainButton);
    addChildComponent (removeButton);
}

ProductCard::~ProductCard() = default;

ProductCard* findCard (const juce::OwnedArray<ProductCard>& cards, const juce::String& productId)
{
    // The first match wins. The array still owns the card, so the pointer dangles once the card is
    // deleted.
    for (auto* card : cards)
        if (card->product.id == productId)
            return card;
    return nullptr;
}

juce::StringArray productIdsOf (const juce::OwnedArray<ProductCard>& cards)
{
    juce::StringArray ids;
    for (auto* card : cards)
        ids.add (card->product.id);
    return ids;
}

void ProductCard::mouseEnter (const juce::MouseEvent&) { hovered = true; }
void ProductCard::mouseExit (const juce::MouseEvent&) { hovered = false; }

// The layout depends on the remove button's visibility, so a change of it needs another call. On a
// card of 258 by 263 the main button is 226 wide alone, or 152 beside the 68 wide remove button.
void ProductCard::resized()
{
    const auto buttons = windowlayout::cardButtons (getWidth(), getHeight(), removeButton.isVisible());
    removeButton.setBounds (buttons.removeButton);
    mainButton.setBounds (buttons.mainButton);
}

void ProductCard::paint (juce::Graphics& g)
{
    const float width = (float) getWidth();
    const float height = (float) getHeight();
    const float pictureHeight = (float) windowlayout::pictureHeight (getWidth());

    g.setColour (juce::Colour (cardColour));
    g.fillRoundedRectangle (0.0f, 0.0f, width, height, 14.0f);

    {
        // The saved state ends the clip with this block; otherwise the border and texts below
        // would be cut to the picture.
        juce::Graphics::ScopedSaveState state (g);
        juce::Path pictureArea;
        pictureArea.addRoundedRectangle (0.0f, 0.0f, width, pictureHeight, juce::jmin (width / 2.0f, 14.0f), juce::jmin (pictureHeight / 2.0f, 14.0f),
                                         true, true, false, false);
        g.reduceClipRegion (pictureArea);

        if (image.isValid())
        {
            // At full hover the target grows by 8 pixels on the left and right and 4.32 above and
            // below, keeping the 0.54 shape while the clip holds the frame still.
            const float grow = hoverAmount * 8.0f;
            const juce::Rectangle<float> target (-grow, -0.54f * grow, juce::jmax (0.0f, width + 2.0f * grow),
                                                 juce::jmax (0.0f, pictureHeight + 1.08f * grow));
            g.drawImage (image, target, juce::RectanglePlacement::centred | juce::RectanglePlacement::fillDestination);
        }

        g.setColour (withAlpha (0xFF000000, (1.0f - hoverAmount) * 0.14f));
        g.fillRect (0.0f, 0.0f, width, pictureHeight);

        g.setGradientFill (juce::ColourGradient (withAlpha (cardColour, 0.0f), 0.0f, pictureHeight - 46.0f,
                                                 withAlpha (cardColour, 0.85f), 0.0f, pictureHeight, false));
        g.fillRect (0.0f, pictureHeight - 46.0f, width, 46.0f);
    }

    g.setColour (juce::Colour (cardBorder).interpolatedWith (juce::Colour (cardBorderHovered), hoverAmount));
    g.drawRoundedRectangle (0.5f, 0.5f, juce::jmax (0.0f, width - 1.0f), juce::jmax (0.0f, height - 1.0f), 14.0f, 1.0f);

    if (badge.isNotEmpty())
    {
        const auto badgeFont = font (11.5f, true);
        // The extra 30 pixels make room for the dot: the text box runs from 24 to the pill's right
        // edge, so the centred text starts about 5 pixels after the dot.
        const float badgeWidth = std::ceil (badgeFont.getStringWidthFloat (badge)) + 30.0f;
        g.setColour (juce::Colour (badgeColour));
        g.fillRoundedRectangle (12.0f, 12.0f, badgeWidth, 22.0f, 11.0f);
        g.setColour (juce::Colour (mutedText));
        g.fillEllipse (22.0f, 20.0f, 6.0f, 6.0f);
        g.setColour (juce::Colour (lightText));
        g.setFont (badgeFont);
        g.drawText (badge, juce::Rectangle<float> (24.0f, 12.0f, juce::jmax (0.0f, badgeWidth - 12.0f), 22.0f),
                    juce::Justification::centred, true);
    }

    if (progress >= 0.0)
    {
        g.setColour (withAlpha (0xFF000000, 0.5f));
        g.fillRect (0.0f, pictureHeight - 3.0f, width, 3.0f);
        g.setColour (juce::Colour (accentColour));
        g.fillRect (0.0f, pictureHeight - 3.0f, juce::jmax (0.0f, (float) progress * width), 3.0f);
    }

    const float textWidth = juce::jmax (0.0f, width - 36.0f);
    float y = pictureHeight + 12.0f;
    float room = juce::jmax (0.0f, height - pictureHeight - 12.0f);
    // Each line takes its height out of the remaining room, so on a short card the later lines
    // shrink to nothing. At 258 by 263 they run from 151 to 211, just above the buttons at 215.
    auto line = [&] (const juce::String& text, juce::Colour colour, juce::Font lineFont, float maxHeight)
    {
        const float lineHeight = juce::jmin (room, maxHeight);
        g.setColour (colour);
        g.setFont (lineFont);
        g.drawText (text, juce::Rectangle<float> (18.0f, y, textWidth, lineHeight), juce::Justification::centredLeft, true);
        y += lineHeight;
        room -= lineHeight;
    };
    line (product.name, juce::Colour (lightText), font (16.5f, true), 22.0f);
    line (product.description, juce::Colour (mutedText), font (12.5f, false), 18.0f);
    // The test is case-sensitive and reads the shown text, so rewording a status can change its
    // colour.
    line (status, status.contains ("available") ? juce::Colour (accentColour) : withAlpha (mutedText, 0.8f),
          font (12.0f, false), 20.0f);
}
