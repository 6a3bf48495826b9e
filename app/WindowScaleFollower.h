#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace app
{
/** Keeps a top-level window drawn at the desktop's scale: its content keeps its size in
    logical pixels, and the window on screen grows or shrinks in physical pixels as the
    desktop's scale changes or the window reaches a screen the framework scales otherwise.
    Everything here runs on the message thread. */
class WindowScaleFollower : private juce::Timer
{
public:
    /** Call before the first window is made, so that it opens at the desktop's scale, or
        at the largest that keeps a window of `logicalSize` on the main screen. */
    static void applyDesktopScale (juce::Point<int> logicalSize);

    /** `factor`, or the largest factor in quarter steps of the scale (never below scale 1)
        at which a window of `logicalSize` and its title bar fit the main screen's usable area. */
    static float fittingFactor (float factor, juce::Point<int> logicalSize);

    /** The framework's global factor that makes a window on the main screen, which the
        framework itself scales by `nativeScale`, draw at `wantedScale`; 1 when the desktop
        says nothing (`wantedScale` 0). */
    static float globalFactorFor (double wantedScale, double nativeScale);

    /** Follows `window`, which must outlive this object, from now on; the window's size
        now is its one size in logical pixels. */
    explicit WindowScaleFollower (juce::Component& window);
    ~WindowScaleFollower() override;

    /** Brings the window to the desktop's present scale at once. */
    void update();

private:
    void timerCallback() override;

    juce::Component& window;
    const juce::Point<int> logicalSize;
};
} // namespace app
