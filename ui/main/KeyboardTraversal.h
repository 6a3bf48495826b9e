#pragma once

#include <initializer_list>
#include <juce_gui_basics/juce_gui_basics.h>

/** How the keyboard walks the window. Tab goes through `order` (the window's buttons in
    reading order; the card view stands for the cards, by line, then left to right) and
    carries on from the button that had the focus last, a disabled or hidden one included.
    A card that takes the focus is scrolled into view. The window keeps the focus when a
    focused button loses it, and a click anywhere in the process hides the focus ring.

    Threads: message thread only. The window forwards its `keyPressed`; the focus changes
    and the clicks reach this object through the desktop's listeners, which its destructor
    removes. */
class KeyboardTraversal : private juce::FocusChangeListener, private juce::MouseListener
{
public:
    /** `window`, `cardView`, `grid` and everything in `order` outlive this object. */
    KeyboardTraversal (juce::Component& window, juce::Viewport& cardView, juce::Component& grid,
                       std::initializer_list<juce::Component*> order);
    ~KeyboardTraversal() override;

    /** The window's key handler: Tab and Shift-Tab while no button has the focus start the
        order at its first or last button; a button with the focus passes Tab on by itself. */
    bool keyPressed (const juce::KeyPress& key);

private:
    void globalFocusChanged (juce::Component* focused) override;
    void mouseDown (const juce::MouseEvent& event) override;
    void scrollIntoView (juce::Component& card);

    juce::Component& window;
    juce::Viewport& cardView;
    juce::Component& grid;
    juce::Component::SafePointer<juce::Component> lastFocusStop;

    JUCE_DECLARE_NON_COPYABLE (KeyboardTraversal)
};
