#pragma once

#include <memory>

#include "support/StartedProcess.h"
#include "support/TestSupport.h"

namespace testsupport
{
/** An X server of our own (Xvfb) on a display number nobody uses, stopped by its pid
    when the object goes. Tests drive the windows on it the way a person would: clicks
    through xdotool at window coordinates, pictures read back from the server. */
struct VirtualDisplay
{
    /** `screen` is Xvfb's WIDTHxHEIGHTxDEPTH; grab reads depth 24 only. */
    explicit VirtualDisplay (const juce::String& screen = "1600x1000x24");

    /** Xvfb and xdotool are installed (scripts/install-deps installs them). */
    static bool toolsInstalled();

    bool isRunning() const { return server != nullptr; }

    /** The entries a program needs to open its windows here and nowhere else. */
    juce::StringArray environment() const;

    /** Runs an X client to its end on this display. */
    ProcessResult run (const juce::StringArray& argv, int timeoutMs = 20000) const;

    /** Ids of the visible top-level windows whose title matches the regular expression. */
    juce::StringArray windows (const juce::String& titlePattern) const;

    /** `windows`, once two looks a moment apart give the same answer (or after a few
        seconds, the last): a window that a program replaces is gone for a moment, and
        one look can fall into it. With `pid`, only the windows of that process. */
    juce::StringArray settledWindows (const juce::String& titlePattern, int pid = 0) const;

    /** Moves the pointer to a point given in the window's coordinates, lets it rest there
        for `restMs` and presses and releases the left button. */
    bool click (const juce::String& windowId, int x, int y, int restMs = 60) const;

    /** Gives a window the keyboard focus and types the keys (xdotool names such as "Tab",
        "shift+Tab", "Return", "space", "Escape", "Down"), one after another, as a person would. */
    bool keys (const juce::String& windowId, const juce::StringArray& keyNames) const;

    /** A window's position relative to another window's origin (both top-level), and its size. */
    juce::Rectangle<int> bounds (const juce::String& windowId, const juce::String& relativeTo) const;

    /** What the server shows of a window right now (children and overlapping windows
        included), as an opaque image of the window's size; invalid when it cannot be read. */
    juce::Image grab (const juce::String& windowId) const;

    /** Asks a window to close as a window manager's close button does (WM_DELETE_WINDOW). */
    bool requestClose (const juce::String& windowId) const;

    std::unique_ptr<StartedProcess> server;
    juce::String name;
};
} // namespace testsupport
