#pragma once

#include <juce_core/juce_core.h>

namespace platform
{
/** Makes the framework's desktop without ever reaching a display server, whatever DISPLAY
    says: the command-line and snapshot modes draw off-screen only. Call it once, on the
    message thread, before anything asks for the desktop (installing the look does). */
void openNoDisplay();

/** Makes the framework's desktop on the display the environment names, never on a default
    one when none is named. Empty when a usable display answered; otherwise one line for
    standard error that says why and names DISPLAY. Call it once, on the message thread,
    before anything asks for the desktop. */
juce::String openNamedDisplay();

} // namespace platform
