#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The program's look-and-feel: every text in the embedded Pretendard faces and
    the dark popup menus. Everything else is the framework's dark scheme.

    One instance is installed as the framework default before anything is shown
    and is destroyed last, after the default has been cleared. All members are
    used on the message thread. */
struct Look : juce::LookAndFeel_V4
{
    Look();
    ~Look() override;

    /** Pretendard SemiBold for any font whose style has the whole word "Bold"
        (any case), Pretendard Regular for all others; family and height are
        ignored. Called by the framework for every font it resolves, so it only
        picks one of the two stored faces. */
    juce::Typeface::Ptr getTypefaceForFont (const juce::Font& font) override;

    void drawPopupMenuBackground (juce::Graphics& g, int width, int height) override;

    void drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area,
                            bool isSeparator, bool isActive, bool isHighlighted, bool isTicked,
                            bool hasSubMenu, const juce::String& text,
                            const juce::String& shortcutKeyText, const juce::Drawable* icon,
                            const juce::Colour* textColour) override;

    juce::Font getPopupMenuFont() override;

    void getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator,
                                    int standardMenuItemHeight, int& idealWidth,
                                    int& idealHeight) override;

    int getPopupMenuBorderSize() override;

    // Declared in this order so that boldFace is released first.
    juce::Typeface::Ptr regularFace;
    juce::Typeface::Ptr boldFace;
};
