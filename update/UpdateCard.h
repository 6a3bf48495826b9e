#pragma once

#include <functional>
#include <juce_gui_basics/juce_gui_basics.h>

class Updater;

/** The sidebar card that offers the update, shows the download and offers a retry.
    It draws itself from the `Updater` alone; its owner repaints it on state changes. */
class UpdateCard : public juce::Component
{
public:
    UpdateCard();
    ~UpdateCard() override;

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    Updater* updater = nullptr;
    std::function<void()> onClick;
};
