// The framework's X11 declarations are only visible with this switch.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "platform/DesktopScale.h"

#include <cmath>
#include <juce_gui_basics/juce_gui_basics.h>

#include "platform/Platform.h"

namespace platform
{
namespace
{
// A desktop asking for more than this is mistaken, and a window of four times the
// screen's width helps nobody; below 1 the fixed layout's smallest text is unreadable.
constexpr double smallestScale = 1.0, largestScale = 4.0;
constexpr double dpiAtScaleOne = 96.0;

double scaleFromText (const juce::String& text)
{
    const auto t = text.trim();
    if (t.isEmpty() || ! t.containsOnly ("0123456789.") || t.indexOfChar ('.') != t.lastIndexOfChar ('.'))
        return 0.0;
    return t.getDoubleValue();
}

double usable (double scale)
{
    if (! std::isfinite (scale) || scale <= 0.0)
        return 0.0;
    // Steps of a quarter: a desktop at 100 dpi means scale 1, not a window 4 % larger whose
    // every line falls between two pixels.
    return juce::jlimit (smallestScale, largestScale, std::round (scale * 4.0) / 4.0);
}
} // namespace

double xftDpiResource (const juce::String& resources)
{
    for (const auto& line : juce::StringArray::fromLines (resources))
    {
        const auto name = line.upToFirstOccurrenceOf (":", false, false).trim();
        if (name == "Xft.dpi" && line.containsChar (':'))
            return scaleFromText (line.fromFirstOccurrenceOf (":", false, false));
    }
    return 0.0;
}

double scaleFromSettings (const ScaleSettings& s)
{
    const double candidates[] = {
        scaleFromText (s.overrideScale),
        (double) s.windowScalingFactor,
        s.xftDpi / 1024.0 / dpiAtScaleOne,
        xftDpiResource (s.resources) / dpiAtScaleOne,
        scaleFromText (s.gdkScale),
    };
    for (const auto c : candidates)
        if (const auto scale = usable (c); scale > 0.0)
            return scale;
    return 0.0;
}

ScaleSettings readScaleSettings()
{
    ScaleSettings s;
    s.overrideScale = environmentVariable ("RUZAVIZ_SCALE");
#if JUCE_LINUX || JUCE_BSD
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
#endif
    return s;
}

double desktopScale() { return scaleFromSettings (readScaleSettings()); }
} // namespace platform
