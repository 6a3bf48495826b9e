/*
 * Paints the buttons and connects them to the keyboard and screen readers. The framework calls
 * paintButton, which picks the shape by style, leaves nav pictures to paintNavIcon and adds the
 * focus ring last. Key presses and Tab focus set one flag shared by the whole process;
 * showsFocusRing reads it, so a change repaints the focused component. The accessibility handler
 * asks the button for its title and state each time and presses it through triggerClick, as the
 * keys do.
 */
#include "ui/style/Btn.h"

#include "ui/style/Drawing.h"

namespace
{
using drawing::boldFont;
using drawing::plainFont;
using drawing::withAlpha;

Btn::NavIcon navIconOf (int icon)
{
    // Checked before the cast because the owner sets a plain int: 3 gives bag, while 4 and -1 both
    // give download. The upper bound names the last enumerator, so a picture added after bag has
    // to move it.
    return icon >= 0 && icon <= static_cast<int> (Btn::NavIcon::bag) ? static_cast<Btn::NavIcon> (icon) : Btn::NavIcon::download;
}

// Draws in whatever colour the caller has set. Each picture is centred on x = 28, left of the
// label that starts at 48; only its vertical place follows cy.
void paintNavIcon (juce::Graphics& g, Btn::NavIcon icon, float cy)
{
    const juce::PathStrokeType thinRound (1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    switch (icon)
    {
        case Btn::NavIcon::grid:
            for (auto x : { 21.0f, 29.0f })
                for (auto y : { cy - 7.0f, cy + 1.0f })
                    g.fillRoundedRectangle (x, y, 6.0f, 6.0f, 1.5f);
            break;

        case Btn::NavIcon::check:
        {
            juce::Path circle;
            circle.addEllipse (20.5f, cy - 7.5f, 15.0f, 15.0f);
            g.strokePath (circle, juce::PathStrokeType (1.5f, juce::PathStrokeType::mitered,
                                                        juce::PathStrokeType::butt));

            juce::Path tick;
            tick.startNewSubPath (24.8f, cy + 0.2f);
            tick.lineTo (27.2f, cy + 2.8f);
            tick.lineTo (31.6f, cy - 2.6f);
            g.strokePath (tick, thinRound);
            break;
        }

        case Btn::NavIcon::bag:
        {
            juce::Path bag;
            bag.addRoundedRectangle (21.0f, cy - 3.5f, 14.0f, 11.0f, 2.5f);
            // The handle starts and ends on the bag's top edge. Its control points lie 5.5 higher,
            // but such a curve rises only three quarters of that, 4.125, so it peaks at cy -
            // 7.625.
            bag.startNewSubPath (24.5f, cy - 3.5f);
            bag.cubicTo (24.5f, cy - 9.0f, 31.5f, cy - 9.0f, 31.5f, cy - 3.5f);
            g.strokePath (bag, juce::PathStrokeType (1.5f, juce::PathStrokeType::curved,
                                                     juce::PathStrokeType::rounded));
            break;
        }

        case Btn::NavIcon::download:
        {
            juce::Path arrow;
            arrow.startNewSubPath (28.0f, cy - 7.5f);
            arrow.lineTo (28.0f, cy + 2.5f);
            arrow.startNewSubPath (24.0f, cy - 1.5f);
            arrow.lineTo (28.0f, cy + 2.5f);
            arrow.lineTo (32.0f, cy - 1.5f);
            arrow.startNewSubPath (21.0f, cy + 7.0f);
            arrow.lineTo (35.0f, cy + 7.0f);
            g.strokePath (arrow, thinRound);
            break;
        }
    }
}

/** The framework's button handler names a button by its caption only; this one
    asks the button, so the account card can add its caption line. */
struct BtnAccessibilityHandler : juce::AccessibilityHandler
{
    // Role and actions go to the base class here, so they describe the button as it is when the
    // handler is built. actionsFor is static and takes the button as a parameter because it runs
    // before the btn member is set.
    explicit BtnAccessibilityHandler (Btn& b)
        : juce::AccessibilityHandler (b,
                                      b.getRadioGroupId() != 0 ? juce::AccessibilityRole::radioButton
                                                               : juce::AccessibilityRole::button,
                                      actionsFor (b)),
          btn (b)
    {
    }

    juce::AccessibleState getCurrentState() const override
    {
        auto state = juce::AccessibilityHandler::getCurrentState();

        if (btn.isToggleable())
        {
            state = state.withCheckable();

            if (btn.getToggleState())
                state = state.withChecked();
        }

        return state;
    }

    juce::String getTitle() const override { return btn.getAccessibleTitle(); }
    juce::String getHelp() const override { return btn.getTooltip(); }

private:
    static juce::AccessibilityActions actionsFor (Btn& b)
    {
        // triggerClick delivers the click later through the message queue, so this action returns
        // before the owner's click code runs.
        auto actions = juce::AccessibilityActions().addAction (juce::AccessibilityActionType::press,
                                                               [&b]
                                                               { b.triggerClick(); });

        if (b.isToggleable())
            actions = actions.addAction (juce::AccessibilityActionType::toggle,
                                         [&b]
                                         { b.setToggleState (! b.getToggleState(), juce::sendNotification); });

        return actions;
    }

    Btn& btn;
};
} // namespace

void paintFocusRing (juce::Graphics& g, juce::Rectangle<float> area, float cornerRadius)
{
    g.setColour (juce::Colour (0xffffb04a));
    // The 2-wide stroke is centred on its path, so moving the path in by 1 puts the outer edge on
    // the area's edge. The radius shrinks by the same 1 to keep the corners concentric: 12 becomes
    // 11, and anything under 1 becomes 0.
    g.drawRoundedRectangle (area.reduced (1.0f), juce::jmax (0.0f, cornerRadius - 1.0f), 2.0f);
}

Btn::Btn (int styleToUse)
    : style (styleToUse)
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

Btn::~Btn() = default;

juce::String Btn::getAccessibleTitle() const
{
    if (getTitle().isNotEmpty())
        return getTitle();

    // Without a caption the detail stands alone, with no leading comma.
    if (style == account && detail.isNotEmpty())
        return getButtonText().isEmpty() ? detail : getButtonText() + ", " + detail;

    return getButtonText();
}

bool Btn::keyPressed (const juce::KeyPress& key)
{
    // Set for any key that arrives here, even one the button doesn't handle or while it is
    // disabled. Returning false then lets the framework offer the key to the parents.
    setKeyboardInUse (true);
    if (isEnabled() && (key.isKeyCode (juce::KeyPress::returnKey) || key.isKeyCode (juce::KeyPress::spaceKey)))
    {
        triggerClick();
        return true;
    }
    return false;
}

void Btn::focusGained (FocusChangeType cause)
{
    if (cause == focusChangedByTabKey)
        setKeyboardInUse (true);
    // Needed even after the call above, which returns early when the flag was already set and so
    // would leave the ring undrawn.
    repaint();
}

void Btn::focusLost (FocusChangeType) { repaint(); }

namespace
{
// One person at one window: whether they last pressed a key or clicked holds for the
// whole process. Message thread only.
bool lastInputWasKey = false;
} // namespace

bool Btn::keyboardInUse() { return lastInputWasKey; }

void Btn::setKeyboardInUse (bool inUse)
{
    if (lastInputWasKey == inUse)
        return;
    lastInputWasKey = inUse;
    // At most one component has the focus, so no other ring can change. With none focused, only
    // the flag is updated.
    if (auto* focused = juce::Component::getCurrentlyFocusedComponent())
        focused->repaint();
}

std::unique_ptr<juce::AccessibilityHandler> Btn::createAccessibilityHandler()
{
    return std::make_unique<BtnAccessibilityHandler> (*this);
}

void Btn::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto width = getWidth(), height = getHeight();
    // The body is the bounds drawn in by half a pixel on each side: a 100 by 40 button gives 0.5
    // to 99.5 across and a cy of 20. The floor of 0 covers a button with no size.
    const auto w1 = (float) juce::jmax (0, width - 1);
    const auto h1 = (float) juce::jmax (0, height - 1);
    const juce::Rectangle<float> body (0.5f, 0.5f, w1, h1);
    const auto cy = h1 / 2.0f + 0.5f;
    const auto dim = isEnabled() ? 1.0f : 0.4f;
    const juce::Colour light (0xffeceae6), muted (0xff8f959d);
    const auto caption = getButtonText();
    const auto whole = getLocalBounds();

    switch (style)
    {
        case primary:
        {
            const juce::Colour fill (down ? 0xffd9d9d9 : (highlighted ? 0xfff2f2f2 : 0xffffffff));
            g.setColour (withAlpha (fill, dim));
            g.fillRoundedRectangle (body, h1 / 2.0f);
            g.setColour (juce::Colour (0xff111113));
            g.setFont (boldFont (13.5f));
            g.drawText (caption, whole, juce::Justification::centred, true);
            break;
        }

        case outline:
            g.setColour (juce::Colour (highlighted ? 0xff4a4e56 : 0xff33363c));
            g.drawRoundedRectangle (body, h1 / 2.0f, 1.2f);
            g.setColour (withAlpha (light, dim));
            g.setFont (boldFont (13.5f));
            g.drawText (caption, whole, juce::Justification::centred, true);
            break;

        case account:
        {
            g.setColour (juce::Colour (highlighted ? 0xff1d1f23 : 0xff161719));
            g.fillRoundedRectangle (body, 12.0f);

            const juce::Rectangle<float> avatar (12.0f, (h1 - 32.0f) / 2.0f, 32.0f, 32.0f);
            g.setColour (juce::Colour (0xff2c2f35));
            g.fillEllipse (avatar);

            if (caption.isNotEmpty())
            {
                g.setColour (light);
                g.setFont (boldFont (14.0f));
                g.drawText (juce::String::charToString (juce::CharacterFunctions::toUpperCase (caption[0])),
                            avatar, juce::Justification::centred, true);
            }

            // Text starts 10 right of the avatar, which ends at 44, and stops 26 before the right
            // edge to clear the chevron: at width 200 it ends at 174 and the chevron begins at
            // 177.5.
            const auto textWidth = juce::jmax (0, juce::jmax (0, width - 54) - 26);
            g.setColour (light);
            g.setFont (boldFont (12.5f));
            g.drawText (caption, juce::Rectangle<int> (54, 0, textWidth, juce::jmax (0, height - height / 2 + 2)),
                        juce::Justification::bottomLeft, true);

            // The two text boxes meet just under the middle: at height 48 the caption sits on 26
            // and the detail hangs from 26. An odd height overlaps them by one pixel, 49 giving 27
            // and 26.
            const auto captionY = height / 2 + 2;
            g.setColour (muted);
            g.setFont (plainFont (11.5f));
            g.drawText (detail, juce::Rectangle<int> (54, captionY, textWidth, juce::jmax (0, height - captionY)),
                        juce::Justification::topLeft, true);

            const auto cx = w1 + 0.5f - 18.0f;
            juce::Path chevron;
            chevron.addTriangle (cx - 4.0f, cy - 2.0f, cx + 4.0f, cy - 2.0f, cx, cy + 3.0f);
            g.setColour (muted);
            g.fillPath (chevron);
            break;
        }

        case nav:
        {
            const auto selected = getToggleState();

            if (selected || highlighted)
            {
                g.setColour (juce::Colour (selected ? 0xff1e2024 : 0xff17181b));
                g.fillRoundedRectangle (body, 9.0f);
            }

            if (selected)
            {
                g.setColour (light);
                g.fillRoundedRectangle (juce::Rectangle<float> (0.0f, cy - 8.0f, 3.0f, 16.0f), 1.5f);
            }

            const auto content = selected ? light : (highlighted ? juce::Colour (0xd9eceae6) : muted);
            // Must be set before the icon, which sets no colour itself, and it still holds for the
            // label drawn after it.
            g.setColour (content);
            paintNavIcon (g, navIconOf (icon), cy);

            g.setFont (selected ? boldFont (13.5f) : plainFont (13.5f));
            g.drawText (caption, juce::Rectangle<int> (48, 0, juce::jmax (0, width - 48), height),
                        juce::Justification::centredLeft, true);

            if (detail.isNotEmpty())
            {
                const auto badgeFont = boldFont (11.5f);
                // Rounded up so the text fits, plus 7 on each side: a detail 12.3 wide gives 27.
                // At width 200 the badge then runs from 162.5 to 189.5, 10 inside the body's right
                // edge.
                const auto bw = std::ceil (badgeFont.getStringWidthFloat (detail)) + 14.0f;
                const juce::Rectangle<float> badge (w1 + 0.5f - bw - 10.0f, cy - 10.0f, bw, 20.0f);
                g.setColour (juce::Colour (accent ? 0x33ffb04a : 0xff26282d));
                g.fillRoundedRectangle (badge, 10.0f);
                g.setColour (juce::Colour (accent ? 0xffffb04a : 0xff8f959d));
                g.setFont (badgeFont);
                g.drawText (detail, badge, juce::Justification::centred, true);
            }
            break;
        }

        default: // plain, and any unknown style
            g.setColour (withAlpha (highlighted ? light : muted, dim));
            g.setFont (boldFont (13.5f));
            g.drawText (caption, whole, juce::Justification::centred, true);
            break;
    }

    if (showsFocusRing())
    {
        const float radius = style == account ? 12.0f : (style == nav ? 9.0f : h1 / 2.0f);
        paintFocusRing (g, body, radius);
    }
}
