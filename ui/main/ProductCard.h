#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "products/Product.h"
#include "ui/main/CardRules.h"
#include "ui/main/ProductModel.h"
#include "ui/style/Btn.h"

/** One product card in the window's grid, a view of its product in the `ProductModel`:
    the picture, the badge, name, description and status, the install progress, the main
    and remove buttons, and beside them what the model knows of the job (a Cancel over the
    picture, a line about the download, a wait or the load check above the bar).

    Its state is set only from the model: on each `update` (the window's refresh) and each
    change the model tells of its product. A clickable control that has just changed what
    it does takes no click for `settleMs`, so a click aimed at what was there does nothing;
    the Cancel sits where nothing else ever is, so a late click on it meets only the picture.
    Message thread only. */
class ProductCard : public juce::Component,
                    private ProductModel::Listener
{
public:
    enum class Control
    {
        main,
        remove,
        cancel
    };

    /** The model outlives the card. */
    ProductCard (const products::Product& product, ProductModel& model);
    ~ProductCard() override;

    /** A click that the card let through; set once by the window. */
    std::function<void (ProductCard&, Control)> onClick;

    /** Brings the texts and controls up to date with the model and lays the card out;
        repaints what changed. The view tells the window how to count and show the card. */
    cardrules::View update();

    /** A click on one of its controls, as a person's reaches it: nothing when the control
        is hidden, disabled or has just changed. */
    void click (Control control);

    /** How long a control that changed what it does takes no click. */
    static constexpr double settleMs = 400.0;

    /** The timer's easing of the hover level; true when it moved (and was repainted). */
    bool easeHover();

    const products::Product& product() const { return shown; }
    const juce::String& status() const { return statusText; }
    const juce::String& badge() const { return badgeText; }
    /** The line beside the card's own texts; empty when there is none. */
    const juce::String& jobLine() const { return jobText; }
    double progress() const { return barFraction; }
    cardrules::MainAction mainAction() const { return action; }
    const Btn& button (Control control) const;
    float hoverLevel() const { return hoverAmount; }
    const juce::Image& picture() const { return image; }
    /** The pictures' tests draw the cards without their pictures. */
    void setPicture (const juce::Image& picture);
    /** As the mouse's entry and exit set it. */
    void setHovered (bool isHovered) { hovered = isHovered; }

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

private:
    void productChanged (const ProductState& state) override;
    /** The texts, bar and controls from the model; true when a text or the bar changed. */
    bool apply (const ProductState& state, cardrules::View& view);
    void setControl (Btn& button, Control control, bool visible, bool enabled, const juce::String& text);
    Btn& buttonOf (Control control);

    ProductModel& model;
    const products::Product shown;
    Btn mainButton { Btn::primary };
    Btn removeButton { Btn::plain };
    Btn cancelButton { Btn::plain };
    juce::String badgeText, statusText, jobText;
    bool jobLineIsProblem = false;
    double barFraction = -1.0; // the install's fraction; below 0 while none runs
    cardrules::MainAction action = cardrules::MainAction::none;
    double changedAtMs[3] = { -1.0e12, -1.0e12, -1.0e12 };
    juce::Image image;
    bool hovered = false;
    float hoverAmount = 0.0f; // eased towards `hovered` by the window's timer

    JUCE_DECLARE_NON_COPYABLE (ProductCard)
};

/** The card of a product id among `cards`, or null. */
ProductCard* findCard (const juce::OwnedArray<ProductCard>& cards, const juce::String& productId);
