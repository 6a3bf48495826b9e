#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace platform
{
/** Tells the window manager that a visible top-level window has one size only. On X11
    the framework states it for a window that is not resizable, but overwrites the
    statement with a plain size hint whenever it sets the window's bounds (the first
    paint of a new window does so too); called once the window is visible with its
    final bounds, this paints it and then puts the statement back, in physical pixels. Elsewhere
    the window's style already says it. Message thread. */
void holdWindowSize (juce::Component& window);

/** Brings a top-level window to the front and out of the minimised state, as a second
    start of the program asks. On X11 the framework's own request goes to the window
    manager alone; mapping the window again is what de-iconifies it by the window-manager
    conventions (and all there is to do without a window manager). Message thread. */
void bringToFront (juce::Component& window);

/** True when the window manager still reads the one size of holdWindowSize for the
    window's present size (always, where the window's style says it). Message thread. */
bool windowSizeHeld (juce::Component& window);
} // namespace platform
