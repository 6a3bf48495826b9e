#pragma once

#include <juce_core/juce_core.h>

namespace platform
{
/** What the desktop says about the scale it draws at, each as published; a member
    left at 0 or empty says nothing. */
struct ScaleSettings
{
    /** The override variable RUZAVIZ_SCALE. */
    juce::String overrideScale;
    /** XSETTINGS "Gdk/WindowScalingFactor": a whole factor. */
    int windowScalingFactor = 0;
    /** XSETTINGS "Xft/DPI", in 1024ths of a dot per inch. */
    int xftDpi = 0;
    /** The X resources of the screen (the root window's RESOURCE_MANAGER), where "Xft.dpi" may be. */
    juce::String resources;
    /** The variable GDK_SCALE. */
    juce::String gdkScale;
};

/** The scale a window should draw at, from the first setting that gives a usable value in
    the order the members are listed; 0 when none does, and the framework's own idea stands.
    Any thread. */
double scaleFromSettings (const ScaleSettings& settings);

/** The "Xft.dpi" value of an X resources text, 0 when it has none. Any thread. */
double xftDpiResource (const juce::String& resources);

/** Reads the settings afresh: the X server's on Linux (nothing there without a
    display), the override alone elsewhere, where the framework follows the system.
    Message thread. */
ScaleSettings readScaleSettings();

/** scaleFromSettings of readScaleSettings. Message thread. */
double desktopScale();
} // namespace platform
