#include "platform/DesktopScale.h"

#include <cmath>

// What every system shares: the choice among the settings. Reading them is each system's
// own, in DesktopScale_linux.cpp and DesktopScale_windows.cpp.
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

double desktopScale() { return scaleFromSettings (readScaleSettings()); }
} // namespace platform
