#pragma once

#include <functional>
#include <juce_gui_basics/juce_gui_basics.h>

namespace update
{
class Updater;

/** The sidebar card that offers the update, shows the download and offers a retry.
    It draws itself from the `Updater` alone; its owner repaints it on state changes.
    Lives on the message thread, like the `Updater` it reads. */
class UpdateCard : public juce::Component
{
public:
    UpdateCard();
    ~UpdateCard() override;

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    /** Return and Space act as a click; the card is one stop of the window's Tab order. */
    bool keyPressed (const juce::KeyPress&) override;
    void focusGained (FocusChangeType) override;
    void focusLost (FocusChangeType) override;

    /** What screen readers call the card: its title and what it offers, as drawn. */
    juce::String getAccessibleTitle() const;

    /** The updater the card draws from, set by the owner right after construction (null:
        none); the card ignores clicks without one. */
    void setUpdater (const Updater* source) { updater = source; }

    /** Called for a click released on the card while no download runs. */
    std::function<void()> onClick;

    /** Called for a click released on the card while a download runs that can still be
        cancelled (not while the started setup program is awaited): its Cancel. */
    std::function<void()> onCancel;

protected:
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    /** A click, Return, Space or a screen reader's press: starts the update, or cancels
        the one that runs. */
    void press();

    // The framework asks the operating system's pointer for "is the mouse over"; following
    // enter and exit keeps the look right for synthesised events as well.
    bool hovering = false;
    const Updater* updater = nullptr;

    JUCE_DECLARE_NON_COPYABLE (UpdateCard)
};
} // namespace update
