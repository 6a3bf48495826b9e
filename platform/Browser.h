#pragma once

#include <juce_core/juce_core.h>

/** The user's web browser. */
namespace platform
{
/** Opens an address in the user's web browser without a shell; false when nothing could be started. */
bool openInBrowser (const juce::String& address);
} // namespace platform
