#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The whole content of the main window: a fixed 1120 x 720 surface. */
class MainComponent : public juce::Component
{
public:
    MainComponent();
    ~MainComponent() override;

    void paint (juce::Graphics&) override;
};
