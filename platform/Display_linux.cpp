#include "platform/Display.h"

#include <cstdlib>
#include <juce_gui_basics/juce_gui_basics.h>
#include <string>

namespace platform
{
namespace
{
bool hasUsableDisplay() { return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr; }

/** The framework reads DISPLAY once, when its desktop is first made, and takes ":0" when it
    is unset. A name without a display number is refused before any connection is tried; the
    variable is put back afterwards, so programs started later see what the user set. */
void makeDesktopWithoutAServer()
{
    const char* current = std::getenv ("DISPLAY");
    const bool wasSet = current != nullptr;
    const std::string saved = wasSet ? current : "";

    ::setenv ("DISPLAY", ":no-display", 1);
    juce::Desktop::getInstance();

    if (wasSet)
        ::setenv ("DISPLAY", saved.c_str(), 1);
    else
        ::unsetenv ("DISPLAY");
}

bool displayNamed()
{
    const char* name = std::getenv ("DISPLAY");
    return name != nullptr && *name != 0;
}
} // namespace

void openNoDisplay() { makeDesktopWithoutAServer(); }

juce::String openNamedDisplay()
{
    if (! displayNamed())
    {
        makeDesktopWithoutAServer();
        return "ruzaviz: no display to open the window on (DISPLAY is not set); see ruzaviz --help for what runs without one";
    }
    if (! hasUsableDisplay())
        return "ruzaviz: cannot open the display DISPLAY names (\"" + juce::String::fromUTF8 (std::getenv ("DISPLAY"))
               + "\"), so the window cannot open; see ruzaviz --help for what runs without one";
    return {};
}
} // namespace platform
