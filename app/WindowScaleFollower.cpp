#include "app/WindowScaleFollower.h"

#include "platform/DesktopScale.h"
#include "platform/WindowHints.h"

namespace
{
// How soon a changed desktop scale reaches the window. Each look costs one round trip to
// the display, so even an idle window can afford it.
constexpr int pollIntervalMs = 1000;

double nativeScaleOfMainDisplay()
{
    auto& desktop = juce::Desktop::getInstance();
    if (auto* display = desktop.getDisplays().getPrimaryDisplay())
        return display->scale / (double) desktop.getGlobalScaleFactor();
    return 1.0;
}
} // namespace

float WindowScaleFollower::globalFactorFor (double wantedScale, double nativeScale)
{
    if (wantedScale <= 0.0)
        return 1.0f;
    return (float) (wantedScale / (nativeScale > 0.0 ? nativeScale : 1.0));
}

void WindowScaleFollower::applyDesktopScale()
{
    juce::Desktop::getInstance().setGlobalScaleFactor (globalFactorFor (platform::desktopScale(), nativeScaleOfMainDisplay()));
}

WindowScaleFollower::WindowScaleFollower (juce::Component& w) : window (w)
{
    if (auto* peer = window.getPeer())
        lastNativeScale = peer->getPlatformScaleFactor();
    startTimer (pollIntervalMs);
}

WindowScaleFollower::~WindowScaleFollower() { stopTimer(); }

void WindowScaleFollower::timerCallback() { update(); }

void WindowScaleFollower::update()
{
    auto* peer = window.getPeer();
    if (peer == nullptr)
        return;

    // The desktop's scale is the main screen's. Where the framework scales screens
    // differently itself, a window on another screen keeps that screen's difference.
    auto& desktop = juce::Desktop::getInstance();
    const auto oldFactor = desktop.getGlobalScaleFactor();
    const auto newFactor = globalFactorFor (platform::desktopScale(), nativeScaleOfMainDisplay());
    if (juce::approximatelyEqual (oldFactor, newFactor))
    {
        // Moved to a screen the framework scales otherwise: the framework redraws it, but
        // states the one size in its own pixels.
        if (! juce::approximatelyEqual (peer->getPlatformScaleFactor(), lastNativeScale))
        {
            lastNativeScale = peer->getPlatformScaleFactor();
            platform::holdWindowSize (window);
        }
        return;
    }

    // The framework fits the window's logical size to its unchanged peer when the factor
    // changes; the size to keep is the one from before.
    const auto logicalWidth = window.getWidth(), logicalHeight = window.getHeight();
    const auto old = peer->getBounds();
    desktop.setGlobalScaleFactor (newFactor);

    // The peer works in the logical pixels times the global factor. The window keeps its
    // centre, and stays on its screen where it fits.
    auto bounds = old.withSizeKeepingCentre (juce::roundToInt ((float) logicalWidth * newFactor),
                                             juce::roundToInt ((float) logicalHeight * newFactor));
    if (auto* display = desktop.getDisplays().getDisplayForRect (window.getScreenBounds()))
        bounds = bounds.constrainedWithin ((display->userArea.toFloat() * newFactor).toNearestInt());

    peer->setBounds (bounds, false);
    lastNativeScale = peer->getPlatformScaleFactor();
    window.repaint();
    platform::holdWindowSize (window);
}
