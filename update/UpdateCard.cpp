/*
 * Draws the update offer as one clickable card and turns a mouse release, a key or a screen
 * reader's press into a start or a cancel. The update's state is not stored here: stateOf reads it
 * from the updater afresh for each paint and each accessible title, so picture and spoken text
 * follow the same rule. The three kinds of input meet in press, which asks the updater which
 * callback applies.
 */
#include "update/UpdateCard.h"
#include "ui/style/Btn.h"
#include "ui/style/Drawing.h"

#include "update/Updater.h"

#include <cmath>

namespace update
{
namespace
{
enum class CardState
{
    available,
    downloading,
    failed
};

// The order of the tests matters: a running download wins over an error text. Without an updater
// the answer is available, so code that has found downloading or failed may use the pointer
// without a null check.
CardState stateOf (const Updater* updater)
{
    if (updater == nullptr)
        return CardState::available;
    if (updater->isDownloading())
        return CardState::downloading;
    if (updater->lastError().isNotEmpty())
        return CardState::failed;
    return CardState::available;
}
} // namespace

UpdateCard::UpdateCard() { setWantsKeyboardFocus (true); }

UpdateCard::~UpdateCard() = default;

void UpdateCard::mouseEnter (const juce::MouseEvent&)
{
    hovering = true;
    repaint();
}

void UpdateCard::mouseExit (const juce::MouseEvent&)
{
    hovering = false;
    repaint();
}

void UpdateCard::mouseUp (const juce::MouseEvent& event)
{
    // A press dragged about still counts, as long as it is released on the card.
    auto x = (int) std::floor (event.position.x);
    // Rounding down, not towards zero, keeps the left and top edges exact: a release at -0.4
    // becomes -1 and is rejected, where a plain cast would give 0 and count it as inside.
    auto y = (int) std::floor (event.position.y);
    if (x < 0 || x >= getWidth() || y < 0 || y >= getHeight())
        return;
    press();
}

void UpdateCard::press()
{
    if (updater == nullptr)
        return;
    // While the started setup program is awaited nothing can be called back: the press does nothing.
    if (updater->isDownloading())
    {
        // After a Cancel, canCancel is false while isDownloading still holds, so a second press
        // does nothing and does not fall through to onClick.
        if (updater->canCancel() && onCancel)
            onCancel();
    }
    else if (onClick)
    {
        onClick();
    }
}

juce::String UpdateCard::getAccessibleTitle() const
{
    switch (stateOf (updater))
    {
        case CardState::downloading:
            return updater->canCancel() ? "Downloading update..., Cancel" : "Downloading update...";
        case CardState::failed:
            return "Update failed, Retry";
        case CardState::available:
            break;
    }
    return "Update available, Ruzaviz " + (updater != nullptr ? updater->updateVersion() : juce::String());
}

std::unique_ptr<juce::AccessibilityHandler> UpdateCard::createAccessibilityHandler()
{
    // A screen reader hears the card as the button it is, under what it shows.
    struct Handler : juce::AccessibilityHandler
    {
        // The action and the member both refer to the card, which owns its handler in the
        // framework, so neither outlives it.
        explicit Handler (UpdateCard& c)
            : juce::AccessibilityHandler (c, juce::AccessibilityRole::button,
                                          juce::AccessibilityActions().addAction (juce::AccessibilityActionType::press,
                                                                                  [&c]
                                                                                  { c.press(); })),
              card (c)
        {
        }
        juce::String getTitle() const override { return card.getAccessibleTitle(); }
        UpdateCard& card;
    };
    return std::make_unique<Handler> (*this);
}

bool UpdateCard::keyPressed (const juce::KeyPress& key)
{
    // Set before the key is looked at, so even a key refused here lets the focus ring show;
    // returning false passes that key on to the parent.
    Btn::setKeyboardInUse (true);
    if (! key.isKeyCode (juce::KeyPress::returnKey) && ! key.isKeyCode (juce::KeyPress::spaceKey))
        return false;
    press();
    return true;
}

void UpdateCard::focusGained (FocusChangeType cause)
{
    // Focus gained by a click leaves the keyboard flag alone, but the ring depends on the focus
    // too, so the repaint follows either way.
    if (cause == focusChangedByTabKey)
        Btn::setKeyboardInUse (true);
    repaint();
}

void UpdateCard::focusLost (FocusChangeType) { repaint(); }

void UpdateCard::paint (juce::Graphics& g)
{
    const auto state = stateOf (updater);
    const int width = getWidth();
    const int height = getHeight();
    // One less than the size, drawn from 0.5, puts the 1-pixel outline on pixel centres: a width
    // of 200 gives edges at 0.5 and 199.5, and the stroke fills 0 to 200.
    const auto w1 = (float) juce::jmax (width - 1, 0);
    const auto h1 = (float) juce::jmax (height - 1, 0);

    g.setColour (juce::Colour (hovering ? 0xFF1F1C17u : 0xFF19171Au));
    g.fillRoundedRectangle (0.5f, 0.5f, w1, h1, 12.0f);
    g.setColour (juce::Colour (0x55FFB04Au));
    g.drawRoundedRectangle (0.5f, 0.5f, w1, h1, 12.0f, 1.0f);
    if (Btn::keyboardInUse() && hasKeyboardFocus (false))
        paintFocusRing (g, { 0.5f, 0.5f, w1, h1 }, 12.0f);

    // Leaves 14 at each side and 10 above and below. A height of 56 gives two rows of 18; a height
    // of 40 leaves 20, so the second row gets only 2.
    const int textWidth = juce::jmax (width - 28, 0);
    const int available = juce::jmax (height - 20, 0);
    const int titleHeight = juce::jmin (available, 18);

    const char* title = state == CardState::downloading ? "Downloading update..."
                        : state == CardState::failed    ? "Update failed"
                                                        : "Update available";
    g.setColour (juce::Colour (0xFFFFB04Au));
    g.setFont (drawing::boldFont (12.5f));
    g.drawText (title, juce::Rectangle<float> (14.0f, 10.0f, (float) textWidth, (float) titleHeight),
                juce::Justification::centredLeft, true);
    if (state == CardState::downloading && updater->canCancel())
    {
        // The whole card is the Cancel while the download runs; the word says so.
        g.setColour (juce::Colour (hovering ? 0xFFECEAE6u : 0xFF8F959Du));
        g.setFont (drawing::plainFont (11.5f));
        g.drawText ("Cancel", juce::Rectangle<float> (14.0f, 10.0f, (float) textWidth, (float) titleHeight),
                    juce::Justification::centredRight, true);
    }

    const int rowTop = 10 + titleHeight;
    const int rowHeight = juce::jmin (available - titleHeight, 18);

    if (state == CardState::downloading)
    {
        // Centres the 4-high bar in its row: with full rows, 28 + (18 - 4) / 2 = 35.
        const auto barTop = (float) (rowTop + (rowHeight - 4) / 2);
        g.setColour (juce::Colour (0xFF2C2F35u));
        g.fillRoundedRectangle (14.0f, barTop, (float) textWidth, 4.0f, 2.0f);
        g.setColour (juce::Colour (0xFFFFB04Au));
        g.fillRoundedRectangle (14.0f, barTop, juce::jmax ((float) (updater->downloadProgress() * textWidth), 0.0f), 4.0f, 2.0f);
        return;
    }

    const bool failed = state == CardState::failed;
    const juce::String secondLine = failed ? juce::String ("Click to try again")
                                           : "Ruzaviz " + (updater != nullptr ? updater->updateVersion() : juce::String());
    g.setColour (juce::Colour (failed ? 0xFFFF6B5Au : 0xFF8F959Du));
    g.setFont (drawing::plainFont (11.5f));
    g.drawText (secondLine, juce::Rectangle<float> (14.0f, (float) rowTop, (float) textWidth, (float) rowHeight),
                juce::Justification::centredLeft, true);

    // Only a picture of a button, as the whole card takes the click. On a card of 200 by 56 it
    // spans x 127.5 to 187.5 and y 15 to 41.
    const juce::Rectangle<float> button (w1 + 0.5f - 72.0f, h1 / 2.0f + 0.5f - 13.0f, 60.0f, 26.0f);
    g.setColour (juce::Colour (hovering ? 0xFFFFFFFFu : 0xFFECEAE6u));
    g.fillRoundedRectangle (button, 13.0f);
    g.setColour (juce::Colour (0xFF111113u));
    g.setFont (drawing::boldFont (12.0f));
    g.drawText (failed ? "Retry" : "Update", button, juce::Justification::centred, true);
}
} // namespace update
