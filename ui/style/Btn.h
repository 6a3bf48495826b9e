#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The ring around whatever the keyboard would press, in the style's accent colour,
    drawn just inside `area`. */
void paintFocusRing (juce::Graphics& g, juce::Rectangle<float> area, float cornerRadius);

/** The one button class of the program, in five styles chosen at construction.
    Clicking, toggling and tooltips are the framework's. It takes the keyboard focus in
    the window's Tab order, shows the focus ring only while the keyboard is in use (a
    click anywhere hides it), and Return or Space press it.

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

    /** What a nav item draws left of its label. `icon` holds it as its number; a number
        that is none of these draws `download`. */
    enum class NavIcon
    {
        grid = 0,
        check = 1,
        download = 2,
        bag = 3
    };

    explicit Btn (int style);
    ~Btn() override;

    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void focusGained (FocusChangeType cause) override;
    void focusLost (FocusChangeType cause) override;

    /** Whether the focus ring shows now: focused while the keyboard is what the person uses. */
    bool showsFocusRing() const { return keyboardInUse() && hasKeyboardFocus (false); }

    /** Whether the last thing the person did was a key rather than a click, for every
        focus ring of the process; setting it repaints the focused component. Message thread. */
    static bool keyboardInUse();
    static void setKeyboardInUse (bool inUse);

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
