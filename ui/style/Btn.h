#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The one button class of the program, in five styles chosen at construction.
    Clicking, toggling, focus and tooltips are the framework's; this only paints. */
struct Btn : juce::TextButton
{
    enum Style
    {
        primary = 0,
        outline = 1,
        plain = 2,
        account = 3,
        nav = 4
    };

    explicit Btn (int style);
    ~Btn() override;

    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

    int style;
    int icon = 0;
    juce::String detail;
    bool accent = false;
};
