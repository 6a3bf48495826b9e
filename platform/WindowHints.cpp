// The framework's X11 declarations are only visible with this switch.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "platform/WindowHints.h"

namespace platform
{
void holdWindowSize (juce::Component& window)
{
#if JUCE_LINUX || JUCE_BSD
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
#else
    juce::ignoreUnused (window);
#endif
}
} // namespace platform
