// The framework's X11 declarations are only visible with this switch.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "platform/DesktopScale.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include "platform/Environment.h"

namespace platform
{
ScaleSettings readScaleSettings()
{
    ScaleSettings s;
    s.overrideScale = environmentVariable ("RUZAVIZ_SCALE");
    s.gdkScale = environmentVariable ("GDK_SCALE");

    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    if (display == nullptr)
        return s;

    // The framework keeps the settings it reads up to date as the desktop changes them.
    if (auto* xSettings = windowSystem->getXSettings())
    {
        const auto factor = xSettings->getSetting ("Gdk/WindowScalingFactor");
        if (factor.isValid() && factor.type == juce::XWindowSystemUtilities::XSetting::Type::integer)
            s.windowScalingFactor = factor.integerValue;
        const auto dpi = xSettings->getSetting ("Xft/DPI");
        if (dpi.isValid() && dpi.type == juce::XWindowSystemUtilities::XSetting::Type::integer)
            s.xftDpi = dpi.integerValue;
    }

    // Read from the server each time: the copy the connection took when it opened does not
    // see a later xrdb. Resources run to a few kilobytes; 256 KiB bounds a mistaken one.
    juce::XWindowSystemUtilities::ScopedXLock lock;
    auto* x11 = juce::X11Symbols::getInstance();
    const auto atom = juce::XWindowSystemUtilities::Atoms::getIfExists (display, "RESOURCE_MANAGER");
    if (atom != None)
    {
        const juce::XWindowSystemUtilities::GetXProperty prop (display, x11->xRootWindow (display, 0), atom, 0L,
                                                               (long) (256 * 1024 / 4), false, XA_STRING);
        if (prop.success && prop.actualFormat == 8 && prop.data != nullptr)
            s.resources = juce::String::fromUTF8 ((const char*) prop.data, (int) prop.numItems);
    }
    return s;
}
} // namespace platform
