#pragma once

#include "support/TestSupport.h"

namespace testsupport
{
/** Copies the third-party plug-in that scripts/install-deps unpacks under the build folder
    (from Debian's zam-plugins) into `folder` as the bundle of `productName`, its library
    renamed after the bundle as hosts expect. False when it is not there. */
bool copyRealPlugin (const juce::File& folder, const juce::String& productName);

/** Loads a bundle in the tests' own VST3 host, which finds the plug-in, makes an instance
    and processes a block of audio: true when the output was finite. `report` gets what
    the host printed. */
bool hostProcessesAudio (const juce::File& bundle, std::string& report);
} // namespace testsupport
