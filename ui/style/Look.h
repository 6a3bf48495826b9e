#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The program's look-and-feel: every text in the embedded Pretendard faces and
    the dark popup menus. Installed once as the framework default. */
struct Look : juce::LookAndFeel_V4
{
    Look();
    ~Look() override;
};
