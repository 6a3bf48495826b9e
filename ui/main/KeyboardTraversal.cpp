#include "ui/main/KeyboardTraversal.h"

#include "ui/style/Btn.h"

KeyboardTraversal::KeyboardTraversal (juce::Component& w, juce::Viewport& view, juce::Component& g,
                                      std::initializer_list<juce::Component*> order)
    : window (w), cardView (view), grid (g)
{
    window.setWantsKeyboardFocus (true);
    window.setFocusContainerType (juce::Component::FocusContainerType::keyboardFocusContainer);
    // The scroll view itself is no stop: its cards are.
    cardView.setWantsKeyboardFocus (false);
    int place = 0;
    for (auto* stop : order)
        stop->setExplicitFocusOrder (++place);
    juce::Desktop::getInstance().addFocusChangeListener (this);
    juce::Desktop::getInstance().addGlobalMouseListener (this);
}

KeyboardTraversal::~KeyboardTraversal()
{
    juce::Desktop::getInstance().removeGlobalMouseListener (this);
    juce::Desktop::getInstance().removeFocusChangeListener (this);
}

bool KeyboardTraversal::keyPressed (const juce::KeyPress& key)
{
    Btn::setKeyboardInUse (true);
    if (! key.isKeyCode (juce::KeyPress::tabKey) || ! window.hasKeyboardFocus (false))
        return false;

    const auto stops = window.createKeyboardFocusTraverser()->getAllComponents (&window);
    if (stops.empty())
        return true;
    const bool forwards = ! key.getModifiers().isShiftDown();
    auto next = forwards ? stops.front() : stops.back();
    // Carry on from the button that had the focus last (one an install disabled, say).
    const auto last = std::find (stops.begin(), stops.end(), lastFocusStop.getComponent());
    if (last != stops.end())
    {
        if (forwards)
            next = std::next (last) != stops.end() ? *std::next (last) : stops.front();
        else
            next = last != stops.begin() ? *std::prev (last) : stops.back();
    }
    next->grabKeyboardFocus();
    return true;
}

void KeyboardTraversal::mouseDown (const juce::MouseEvent&) { Btn::setKeyboardInUse (false); }

void KeyboardTraversal::globalFocusChanged (juce::Component* focused)
{
    if (focused == nullptr)
    {
        // A focused button that was disabled or hidden took the focus with it; the window
        // keeps it, so that Tab goes on from there.
        if (auto* peer = window.getPeer())
            if (peer->isFocused() && window.isShowing())
                window.grabKeyboardFocus();
        return;
    }
    if (focused != &window && window.isParentOf (focused))
        lastFocusStop = focused;
    if (! grid.isParentOf (focused))
        return;
    // The card is the grid's child that holds the focused button.
    auto* card = focused->getParentComponent();
    while (card != nullptr && card->getParentComponent() != &grid)
        card = card->getParentComponent();
    if (card != nullptr)
        scrollIntoView (*card);
}

void KeyboardTraversal::scrollIntoView (juce::Component& card)
{
    const auto view = cardView.getViewArea();
    if (card.getY() < view.getY())
        cardView.setViewPosition (0, card.getY());
    else if (card.getBottom() > view.getBottom())
        cardView.setViewPosition (0, card.getBottom() - view.getHeight());
}
