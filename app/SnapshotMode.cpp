#include "app/SnapshotMode.h"
#include "ui/main/MainComponent.h"

std::unique_ptr<MainComponent> startSnapshotMode (const juce::String&)
{
    juce::JUCEApplicationBase::quit();
    return std::make_unique<MainComponent>();
}
