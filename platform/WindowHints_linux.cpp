// The framework's X11 declarations are only visible with this switch.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "platform/WindowHints.h"

#include <cstring>

namespace platform
{
void holdWindowSize (juce::Component& window)
{
    auto* peer = window.getPeer();
    if (peer == nullptr)
        return;
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    if (display == nullptr)
        return;

    // The first paint of a new window sets its bounds (and so the plain hint) once
    // more; let it happen now rather than after us.
    peer->performAnyPendingRepaintsNow();

    auto* x11 = juce::X11Symbols::getInstance();
    const auto handle = (::Window) (juce::pointer_sized_uint) peer->getNativeHandle();
    // The peer's bounds are in the framework's logical pixels; the window manager reads
    // hints in the display's own.
    const auto bounds = juce::Desktop::getInstance().getDisplays().logicalToPhysical (peer->getBounds());

    juce::XWindowSystemUtilities::ScopedXLock lock;
    if (auto* hints = x11->xAllocSizeHints())
    {
        hints->flags = USPosition | USSize | PMinSize | PMaxSize;
        hints->x = bounds.getX();
        hints->y = bounds.getY();
        hints->width = hints->min_width = hints->max_width = bounds.getWidth();
        hints->height = hints->min_height = hints->max_height = bounds.getHeight();
        x11->xSetWMNormalHints (display, handle, hints);
        x11->xFree (hints);
        x11->xFlush (display);
    }
}

void bringToFront (juce::Component& window)
{
    auto* peer = window.getPeer();
    if (peer == nullptr)
        return;
    if (auto* display = juce::XWindowSystem::getInstance()->getDisplay())
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        auto* x11 = juce::X11Symbols::getInstance();
        x11->xMapRaised (display, (::Window) (juce::pointer_sized_uint) peer->getNativeHandle());
        x11->xFlush (display);
    }
    window.toFront (true);
}

bool windowSizeHeld (juce::Component& window)
{
    auto* peer = window.getPeer();
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    if (peer == nullptr || display == nullptr)
        return true;

    const auto handle = (::Window) (juce::pointer_sized_uint) peer->getNativeHandle();
    const auto size = juce::Desktop::getInstance().getDisplays().logicalToPhysical (peer->getBounds());

    juce::XWindowSystemUtilities::ScopedXLock lock;
    // The property is the protocol's 18 numbers: flags, x, y, width, height, then the
    // minimum and the maximum size.
    const juce::XWindowSystemUtilities::GetXProperty prop (display, handle, XA_WM_NORMAL_HINTS, 0L, 18L, false, XA_WM_SIZE_HINTS);
    if (! prop.success || prop.actualFormat != 32 || prop.numItems < 9 || prop.data == nullptr)
        return false;
    long values[9] = {};
    std::memcpy (values, prop.data, sizeof (values));
    return (values[0] & (PMinSize | PMaxSize)) == (PMinSize | PMaxSize) && values[5] == size.getWidth()
           && values[7] == size.getWidth() && values[6] == size.getHeight() && values[8] == size.getHeight();
}
} // namespace platform
