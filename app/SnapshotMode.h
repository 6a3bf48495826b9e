#pragma once

#include <juce_core/juce_core.h>
#include <memory>

class MainComponent;

/** Builds the main component off-screen and schedules the scripted steps and the
    picture; `pathText` is the parameter text after "--snapshot ". */
std::unique_ptr<MainComponent> startSnapshotMode (const juce::String& pathText);
