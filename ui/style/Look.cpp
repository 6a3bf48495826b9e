#include "ui/style/Look.h"

#include "BinaryData.h"
#include "ui/style/Drawing.h"

Look::Look()
{
    regularFace = juce::Typeface::createSystemTypefaceFor (BinaryData::PretendardRegular_otf,
                                                           (size_t) BinaryData::PretendardRegular_otfSize);
    boldFace = juce::Typeface::createSystemTypefaceFor (BinaryData::PretendardSemiBold_otf,
                                                        (size_t) BinaryData::PretendardSemiBold_otfSize);

    // The framework caches resolved faces by family and style across looks;
    // a face cached before this look existed must not outlive its choice.
    juce::Typeface::clearTypefaceCache();

    // Alpha 0xfe keeps menu windows translucent, so the corners outside the
    // rounded panel stay see-through.
    setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0xfe1a1b1f));
    setColour (juce::PopupMenu::textColourId, juce::Colour (0xffeceae6));
    setColour (juce::PopupMenu::highlightedBackgroundColourId, juce::Colour (0xff2a2d33));
    setColour (juce::PopupMenu::highlightedTextColourId, juce::Colour (0xffffffff));
}

Look::~Look()
{
    boldFace = nullptr;
    regularFace = nullptr;

    // Otherwise the cache would keep the faces alive after the look is gone.
    juce::Typeface::clearTypefaceCache();
}

juce::Typeface::Ptr Look::getTypefaceForFont (const juce::Font& font)
{
    // The framework's isBold looks for the whole word "Bold" in the style name,
    // ignoring case, so "SemiBold" and "Medium" stay regular.
    return font.isBold() ? boldFace : regularFace;
}

void Look::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    const juce::Rectangle<float> panel (0.5f, 0.5f,
                                        (float) juce::jmax (0, width - 1),
                                        (float) juce::jmax (0, height - 1));
    g.setColour (juce::Colour (0xff1a1b1f));
    g.fillRoundedRectangle (panel, 12.0f);
    g.setColour (juce::Colour (0xff33363c));
    g.drawRoundedRectangle (panel, 12.0f, 1.0f);
}

void Look::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area,
                              bool isSeparator, bool isActive, bool isHighlighted, bool /*isTicked*/,
                              bool /*hasSubMenu*/, const juce::String& text,
                              const juce::String& /*shortcutKeyText*/, const juce::Drawable* /*icon*/,
                              const juce::Colour* textColour)
{
    const auto x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();

    if (isSeparator)
    {
        if (w > 20)
        {
            g.setColour (juce::Colour (0xff2a2d32));
            g.fillRect (x + 10, y + (h - 1) / 2, w - 20, 1);
        }
        return;
    }

    if (isHighlighted && isActive)
    {
        g.setColour (juce::Colour (0xff26282d));
        g.fillRoundedRectangle (juce::Rectangle<float> ((float) x + 1.0f, (float) y + 1.0f,
                                                        (float) juce::jmax (0, w - 2),
                                                        (float) juce::jmax (0, h - 2)),
                                8.0f);
    }

    const auto base = textColour != nullptr ? *textColour : juce::Colour (0xffeceae6);
    const auto alpha = ! isActive ? 0.4f : (isHighlighted ? 1.0f : 0.88f);
    g.setColour (drawing::withAlpha (base, alpha));
    g.setFont (drawing::plainFont (13.5f));
    g.drawText (text, juce::Rectangle<int> (x + 14, y, juce::jmax (0, juce::jmax (0, w - 14) - 10), h),
                juce::Justification::centredLeft, true);
}

juce::Font Look::getPopupMenuFont()
{
    return drawing::plainFont (14.0f);
}

void Look::getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator,
                                      int /*standardMenuItemHeight*/, int& idealWidth,
                                      int& idealHeight)
{
    if (isSeparator)
    {
        idealWidth = 50;
        idealHeight = 9;
        return;
    }

    idealHeight = 36;
    idealWidth = (int) std::ceil (drawing::plainFont (13.5f).getStringWidthFloat (text)) + 44;
}

int Look::getPopupMenuBorderSize()
{
    return 6;
}
