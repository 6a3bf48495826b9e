/*
 * Shows one product and hands clicks on its buttons to `onClick`, leaving the model itself
 * unchanged. State comes in two ways, pulled by `update` or pushed through `productChanged`, and
 * both end in `apply`, which lets `cardrules::cardView` decide and then stores texts, bar and
 * button states. `paint` works from those stored values, so whoever changes one must also repaint.
 * `easeHover` runs beside this on a timer, moving the hover level and refreshing a countdown
 * between model changes.
 */
#include "ui/main/ProductCard.h"

#include <cmath>

#include "ui/main/JobMessages.h"
#include "ui/main/WindowColours.h"
#include "ui/main/WindowLayout.h"
#include "ui/style/Drawing.h"

using namespace windowcolours;
using drawing::font;
using drawing::withAlpha;

// The embedded picture is found by the product id without its dashes plus "_jpg", so an id "ab-cd"
// looks for "abcd_jpg".
ProductCard::ProductCard (const products::Product& p, ProductModel& modelToShow)
    : model (modelToShow), shown (p), image (drawing::embeddedImage (p.id.removeCharacters ("-") + "_jpg"))
{
    // Added without being made visible: the first `apply` decides which controls show.
    addChildComponent (mainButton);
    addChildComponent (removeButton);
    addChildComponent (cancelButton);
    cancelButton.setButtonText ("Cancel");
    // Fixed once: a handler replaced while it runs (a refresh inside a click) would destroy itself.
    mainButton.onClick = [this]
    { click (Control::main); };
    removeButton.onClick = [this]
    { click (Control::remove); };
    cancelButton.onClick = [this]
    { click (Control::cancel); };
    model.addListener (this);
}

// The model holds plain pointers to its listeners, so a card that stayed registered would be
// called after its destruction.
ProductCard::~ProductCard() { model.removeListener (this); }

ProductCard* findCard (const juce::OwnedArray<ProductCard>& cards, const juce::String& productId)
{
    for (auto* card : cards)
        if (card->product().id == productId)
            return card;
    return nullptr;
}

// The main button is returned after the switch, so every path yields a valid reference.
Btn& ProductCard::buttonOf (Control control)
{
    switch (control)
    {
        case Control::remove:
            return removeButton;
        case Control::cancel:
            return cancelButton;
        case Control::main:
            break;
    }
    return mainButton;
}

// `buttonOf` just picks a member, so nothing is modified through the cast, and the caller gets the
// button back as const.
const Btn& ProductCard::button (Control control) const { return const_cast<ProductCard*> (this)->buttonOf (control); }

void ProductCard::setPicture (const juce::Image& picture)
{
    image = picture;
    repaint();
}

void ProductCard::click (Control control)
{
    const auto& button = buttonOf (control);
    // `click` is public and can be called without the button, so the button's own state is tested
    // here too.
    if (! button.isVisible() || ! button.isEnabled())
        return;
    // With a change at 10000 ms, a click at 10399 is dropped and one at 10400 passes. The start
    // value of -1.0e12 lets a control that never changed pass at once.
    if (model.clock() - changedAtMs[(int) control] < settleMs)
        return;
    if (onClick != nullptr)
        onClick (*this, control);
}

void ProductCard::setControl (Btn& button, Control control, bool visible, bool enabled, const juce::String& text)
{
    // A control that could be clicked before and can be now, but says something else, or
    // one that appears over a part of a clickable main button's place, does something
    // else than what a click on its way was aimed at. (A control that was or becomes
    // disabled takes no click anyway.)
    const bool wasClickable = button.isVisible() && button.isEnabled();
    // An empty text means "keep the caption", so it never counts as a change.
    const bool textChanges = text.isNotEmpty() && button.getButtonText() != text;
    const bool clickableNow = visible && enabled;
    // Reads both buttons as they stood before this refresh, which is why it must come before the
    // setters below and why `apply` handles Remove before the main button.
    const bool takesMainsPlace = control == Control::remove && ! button.isVisible() && clickableNow && mainButton.isVisible()
                                 && mainButton.isEnabled();
    if ((wasClickable && clickableNow && textChanges) || takesMainsPlace)
        changedAtMs[(int) control] = model.clock();

    button.setVisible (visible);
    button.setEnabled (enabled);
    if (text.isNotEmpty())
        button.setButtonText (text);
}

bool ProductCard::apply (const ProductState& state, cardrules::View& view)
{
    cardrules::Inputs in;
    in.loggedIn = model.isLoggedIn();
    in.ownership = state.ownership;
    in.installed = state.installed;
    in.latest = state.latest;
    // A queued product is busy but not running, so the rules get `busy` true and `installing`
    // false for it.
    in.busy = state.busy();
    in.installing = state.running();
    in.installerBusy = model.installerBusy();
    view = cardrules::cardView (in);

    const auto line = jobmessages::cardJobLine (state, model.clock());
    // Compared before the fields are overwritten; afterwards old and new would always match.
    const bool changed = badgeText != view.badge || statusText != view.status || jobText != line || barFraction != state.progress;
    badgeText = view.badge;
    statusText = view.status;
    jobText = line;
    // A product queued again keeps its old `checkFailed` until the job starts, so the idle test
    // stops its queue line from being drawn as an error.
    jobLineIsProblem = state.job == ProductState::Job::idle && state.checkFailed;
    barFraction = state.progress;
    action = view.mainAction;

    // The main button's own place comes first: "Remove" reads where it stood.
    setControl (removeButton, Control::remove, view.removeVisible, view.removeEnabled, "Remove");
    // A hidden main button gets no text and so keeps its last caption.
    setControl (mainButton, Control::main, view.mainVisible, view.mainEnabled, view.mainVisible ? view.mainText : juce::String());
    setControl (cancelButton, Control::cancel, in.loggedIn && state.cancellable(), true, "Cancel");
    return changed;
}

cardrules::View ProductCard::update()
{
    // If the model doesn't know the product, this default view is returned and the card stays as
    // it was.
    cardrules::View view;
    const auto* state = model.find (shown.id);
    if (state == nullptr)
        return view;
    // An idle refresh (every 1.5 s) finds nothing new; repainting only what changed keeps
    // the idle window almost free. The buttons repaint themselves when their state changes.
    const bool changed = apply (*state, view);
    // Called directly because the card's size need not have changed: the layout also depends on
    // whether Remove is visible, which `apply` has just set.
    resized();
    if (changed)
        repaint();
    return view;
}

void ProductCard::productChanged (const ProductState& state)
{
    // The model tells every listener about every product, so each card picks out its own.
    if (state.product.id != shown.id)
        return;
    cardrules::View view;
    if (apply (state, view))
        repaint();
}

// The result speaks of the hover level alone; a repaint for a new countdown text does not make it
// true.
bool ProductCard::easeHover()
{
    // A wait's countdown moves with the clock, not with the model.
    if (const auto* state = model.find (shown.id); state != nullptr && state->job == ProductState::Job::waiting)
    {
        const auto line = jobmessages::cardJobLine (*state, model.clock());
        if (line != jobText)
        {
            jobText = line;
            repaint();
        }
    }

    // Moving onto a button makes the mouse leave the card itself, so `isMouseOver (true)` counts
    // the children as well and keeps the card lit.
    const float target = (hovered || isMouseOver (true)) ? 1.0f : 0.0f;
    if (std::abs (target - hoverAmount) < 0.01f)
        return false;
    // Each call covers a quarter of the remaining way: 0, 0.25, 0.4375, about 0.58. The 0.01
    // cut-off above ends an approach that would otherwise go on repainting for tiny steps.
    hoverAmount += (target - hoverAmount) * 0.25f;
    repaint();
    return true;
}

void ProductCard::mouseEnter (const juce::MouseEvent&) { hovered = true; }
void ProductCard::mouseExit (const juce::MouseEvent&) { hovered = false; }

void ProductCard::resized()
{
    const auto buttons = windowlayout::cardButtons (getWidth(), getHeight(), removeButton.isVisible());
    removeButton.setBounds (buttons.removeButton);
    mainButton.setBounds (buttons.mainButton);
    cancelButton.setBounds (buttons.cancelButton);
}

void ProductCard::paint (juce::Graphics& g)
{
    const float width = (float) getWidth();
    const float height = (float) getHeight();
    const float pictureHeight = (float) windowlayout::pictureHeight (getWidth());

    g.setColour (juce::Colour (cardColour));
    g.fillRoundedRectangle (0.0f, 0.0f, width, height, 14.0f);

    {
        // Restores the clip at the end of this block; without it the border and the texts below
        // the picture would be cut off.
        juce::Graphics::ScopedSaveState state (g);
        juce::Path pictureArea;
        pictureArea.addRoundedRectangle (0.0f, 0.0f, width, pictureHeight, juce::jmin (width / 2.0f, 14.0f), juce::jmin (pictureHeight / 2.0f, 14.0f),
                                         true, true, false, false);
        g.reduceClipRegion (pictureArea);

        if (image.isValid())
        {
            // At full hover the picture grows 8 px on each side, 4.32 px upwards and 8.64 px in
            // height, while the clip keeps it inside its rounded area.
            const float grow = hoverAmount * 8.0f;
            const juce::Rectangle<float> target (-grow, -0.54f * grow, juce::jmax (0.0f, width + 2.0f * grow),
                                                 juce::jmax (0.0f, pictureHeight + 1.08f * grow));
            g.drawImage (image, target, juce::RectanglePlacement::centred | juce::RectanglePlacement::fillDestination);
        }

        // A dark veil of 14% at rest that clears as the hover level rises.
        g.setColour (withAlpha (0xFF000000, (1.0f - hoverAmount) * 0.14f));
        g.fillRect (0.0f, 0.0f, width, pictureHeight);

        g.setGradientFill (juce::ColourGradient (withAlpha (cardColour, 0.0f), 0.0f, pictureHeight - 46.0f,
                                                 withAlpha (cardColour, 0.85f), 0.0f, pictureHeight, false));
        g.fillRect (0.0f, pictureHeight - 46.0f, width, 46.0f);
    }

    g.setColour (juce::Colour (cardBorder).interpolatedWith (juce::Colour (cardBorderHovered), hoverAmount));
    // The half pixel inset keeps the 1 px outline wholly within the card's bounds.
    g.drawRoundedRectangle (0.5f, 0.5f, juce::jmax (0.0f, width - 1.0f), juce::jmax (0.0f, height - 1.0f), 14.0f, 1.0f);

    if (badgeText.isNotEmpty())
    {
        const auto badgeFont = font (11.5f, true);
        // The extra 30 px hold the dot and the margins: a text 50.3 px wide gives a pill of 81 px.
        const float badgeWidth = std::ceil (badgeFont.getStringWidthFloat (badgeText)) + 30.0f;
        g.setColour (juce::Colour (badgeColour));
        g.fillRoundedRectangle (12.0f, 12.0f, badgeWidth, 22.0f, 11.0f);
        g.setColour (juce::Colour (mutedText));
        g.fillEllipse (22.0f, 20.0f, 6.0f, 6.0f);
        g.setColour (juce::Colour (lightText));
        g.setFont (badgeFont);
        g.drawText (badgeText, juce::Rectangle<float> (24.0f, 12.0f, juce::jmax (0.0f, badgeWidth - 12.0f), 22.0f),
                    juce::Justification::centred, true);
    }

    // The Cancel's pill, as the badge's across from it, so it reads on any picture.
    if (cancelButton.isVisible())
    {
        // Children are painted after their parent, so the button's caption lands on top of this
        // pill.
        g.setColour (juce::Colour (badgeColour));
        g.fillRoundedRectangle (cancelButton.getBounds().toFloat(), 11.0f);
    }

    // Over the foot of the picture, where the card otherwise draws only the fade.
    if (jobText.isNotEmpty())
    {
        g.setColour (juce::Colour (jobLineIsProblem ? errorColour : lightText));
        g.setFont (font (11.5f, jobLineIsProblem));
        g.drawText (jobText, windowlayout::cardJobLine (getWidth()), juce::Justification::centredLeft, true);
    }

    // Zero is a job that has just begun and draws the empty track; a negative fraction draws
    // nothing.
    if (barFraction >= 0.0)
    {
        g.setColour (withAlpha (0xFF000000, 0.5f));
        g.fillRect (0.0f, pictureHeight - 3.0f, width, 3.0f);
        g.setColour (juce::Colour (accentColour));
        g.fillRect (0.0f, pictureHeight - 3.0f, juce::jmax (0.0f, (float) barFraction * width), 3.0f);
    }

    const float textWidth = juce::jmax (0.0f, width - 36.0f);
    float y = pictureHeight + 12.0f;
    float room = juce::jmax (0.0f, height - pictureHeight - 12.0f);
    // Each call takes its height from `room` and moves `y` down by as much, so the texts never run
    // past the card's foot. With 50 px of room the three lines get 22, 18 and the last 10.
    auto line = [&] (const juce::String& text, juce::Colour colour, juce::Font lineFont, float maxHeight)
    {
        const float lineHeight = juce::jmin (room, maxHeight);
        g.setColour (colour);
        g.setFont (lineFont);
        g.drawText (text, juce::Rectangle<float> (18.0f, y, textWidth, lineHeight), juce::Justification::centredLeft, true);
        y += lineHeight;
        room -= lineHeight;
    };
    line (shown.name, juce::Colour (lightText), font (16.5f, true), 22.0f);
    line (shown.description, juce::Colour (mutedText), font (12.5f, false), 18.0f);
    // The colour hangs on the word "available" in the status, matched with its case, so rewording
    // that text in the card rules also changes how it is drawn.
    line (statusText, statusText.contains ("available") ? juce::Colour (accentColour) : withAlpha (mutedText, 0.8f),
          font (12.0f, false), 20.0f);
}
