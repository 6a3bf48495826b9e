#include "platform/WindowHints.h"

// A window that is not resizable says so in its style, which the system keeps.
namespace platform
{
void holdWindowSize (juce::Component&) {}

void bringToFront (juce::Component& window)
{
    auto* peer = window.getPeer();
    if (peer == nullptr)
        return;
    if (peer->isMinimised())
        peer->setMinimised (false);
    window.toFront (true);
}

bool windowSizeHeld (juce::Component&) { return true; }
} // namespace platform
