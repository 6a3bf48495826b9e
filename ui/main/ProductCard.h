#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "products/Product.h"
#include "ui/main/CardRules.h"
#include "ui/style/Btn.h"

/** One product card in the window's grid: the picture, the badge, name, description and
    status, the install progress, and the main and remove buttons. Its buttons' handlers
    are fixed by the window at construction; what a click does follows `mainAction`, which
    the window's refresh sets along with the texts. Message thread only. */
struct ProductCard : juce::Component
{
    explicit ProductCard (const products::Product& product);
    ~ProductCard() override;

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    products::Product product;
    Btn mainButton { Btn::primary };
    Btn removeButton { Btn::plain };
    juce::String badge;
    juce::String status;
    double progress = -1.0; // the install's fraction; below 0 while none runs
    juce::Image image;
    bool hovered = false;
    float hoverAmount = 0.0f; // eased towards `hovered` by the window's timer
    cardrules::MainAction mainAction = cardrules::MainAction::none;
};

/** The card of a product id among `cards`, or null. */
ProductCard* findCard (const juce::OwnedArray<ProductCard>& cards, const juce::String& productId);

/** The product ids of `cards`, in their order. */
juce::StringArray productIdsOf (const juce::OwnedArray<ProductCard>& cards);
