#include "platform/Display.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The system's desktop needs no server to be named or reached: making the framework's
// desktop connects to nothing.
namespace platform
{
void openNoDisplay() { juce::Desktop::getInstance(); }

juce::String openNamedDisplay()
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        return "ruzaviz: no display to open the window on";
    return {};
}
} // namespace platform
