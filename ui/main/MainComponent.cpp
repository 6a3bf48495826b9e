#include "ui/main/MainComponent.h"

MainComponent::MainComponent() { setSize (1120, 720); }
MainComponent::~MainComponent() = default;

void MainComponent::paint (juce::Graphics& g) { g.fillAll (juce::Colour (0xff0f0f11)); }
