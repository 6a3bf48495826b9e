#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The one button class of the program, in five styles chosen at construction.
    Clicking, toggling, focus and tooltips are the framework's; this only paints.

    Lives on the message thread: the owner sets the text, `icon`, `detail`,
    `accent` and the toggle state there, and repaints after changing `detail`
    or `accent`. */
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

    /** What screen readers call the button: an explicit title when one was set,
        otherwise the caption, and for the account card the caption followed by
        `detail` (the e-mail address and "Logged in"). Read when asked, so it
        follows the owner's refreshes. */
    juce::String getAccessibleTitle() const;

    int style;
    int icon = 0;
    juce::String detail;
    bool accent = false;

protected:
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
};
