#include "app/WindowScaleFollower.h"

#include "platform/DesktopScale.h"
#include "platform/WindowHints.h"

#include <cmath>

namespace app
{
namespace
{
// How soon a changed desktop scale reaches the window. Each look costs one round trip to
// the display, so even an idle window can afford it.
constexpr int pollIntervalMs = 1000;
// Room the system's title bar and frame take above the content, in logical pixels.
constexpr double titleBarAllowance = 40.0;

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

float WindowScaleFollower::fittingFactor (float factor, juce::Point<int> logicalSize)
{
    auto& desktop = juce::Desktop::getInstance();
    const auto* display = desktop.getDisplays().getPrimaryDisplay();
    if (display == nullptr || logicalSize.x <= 0 || logicalSize.y <= 0)
        return factor;

    // Physical pixels per logical pixel now; the usable area is in logical pixels at the
    // present global factor.
    const double native = nativeScaleOfMainDisplay();
    const double physicalWidth = display->userArea.getWidth() * display->scale;
    const double physicalHeight = display->userArea.getHeight() * display->scale;
    const double largest = juce::jmin (physicalWidth / logicalSize.x, physicalHeight / (logicalSize.y + titleBarAllowance));
    const double wanted = factor * native;
    if (wanted <= largest)
        return factor;
    const double fitting = juce::jmax (1.0, std::floor (largest * 4.0) / 4.0);
    return (float) juce::jmin (wanted, fitting) / (float) (native > 0.0 ? native : 1.0);
}

void WindowScaleFollower::applyDesktopScale (juce::Point<int> logicalSize)
{
    juce::Desktop::getInstance().setGlobalScaleFactor (
        fittingFactor (globalFactorFor (platform::desktopScale(), nativeScaleOfMainDisplay()), logicalSize));
}

WindowScaleFollower::WindowScaleFollower (juce::Component& w) : window (w), logicalSize (w.getWidth(), w.getHeight())
{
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
    const auto newFactor = fittingFactor (globalFactorFor (platform::desktopScale(), nativeScaleOfMainDisplay()), logicalSize);
    bool changed = false;
    if (! juce::approximatelyEqual (desktop.getGlobalScaleFactor(), newFactor))
    {
        const auto old = peer->getBounds();
        desktop.setGlobalScaleFactor (newFactor);

        // The peer works in the logical pixels times the global factor. The window keeps
        // its centre, and stays on its screen where it fits.
        auto bounds = old.withSizeKeepingCentre (juce::roundToInt ((float) logicalSize.x * newFactor),
                                                 juce::roundToInt ((float) logicalSize.y * newFactor));
        if (auto* display = desktop.getDisplays().getDisplayForRect (window.getScreenBounds()))
            bounds = bounds.constrainedWithin ((display->userArea.toFloat() * newFactor).toNearestInt());
        peer->setBounds (bounds, false);
        changed = true;
    }

    // When the factor changes, the framework fits the window's logical size to the peer
    // it has then, and the window's content to that; events still on their way may do so
    // after the peer has its new size. The window has one size, so it goes back to it.
    if (window.getWidth() != logicalSize.x || window.getHeight() != logicalSize.y)
    {
        window.setSize (logicalSize.x, logicalSize.y);
        changed = true;
    }

    if (changed)
        window.repaint();
    if (changed || ! platform::windowSizeHeld (window))
        platform::holdWindowSize (window);
}
} // namespace app
