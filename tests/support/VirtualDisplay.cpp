#include "support/VirtualDisplay.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace testsupport
{
namespace
{
const char* const xvfb = "/usr/bin/Xvfb";
const char* const xdotool = "/usr/bin/xdotool";
const char* const xwininfo = "/usr/bin/xwininfo";

juce::String field (const juce::String& text, const juce::String& label)
{
    return text.fromFirstOccurrenceOf (label, false, false).upToFirstOccurrenceOf ("\n", false, false).trim();
}

/** One connection to the display for the length of a call. */
struct Connection
{
    explicit Connection (const juce::String& name) : display (XOpenDisplay (name.toRawUTF8())) {}
    ~Connection()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }
    Connection (const Connection&) = delete;
    Connection& operator= (const Connection&) = delete;

    Display* display;
};

Window windowFromId (const juce::String& id) { return (Window) id.trim().getLargeIntValue(); }
} // namespace

VirtualDisplay::VirtualDisplay (const juce::String& screen)
{
    if (! toolsInstalled())
        return;

    for (int n = 91; n < 160 && name.isEmpty(); ++n)
    {
        if (juce::File ("/tmp/.X" + juce::String (n) + "-lock").exists()
            || juce::File ("/tmp/.X11-unix/X" + juce::String (n)).exists())
            continue;
        auto candidate = std::make_unique<StartedProcess> (
            juce::StringArray { xvfb, ":" + juce::String (n), "-screen", "0", screen, "-nolisten", "tcp", "-noreset" });
        const juce::File socket ("/tmp/.X11-unix/X" + juce::String (n));
        for (int i = 0; i < 500 && candidate->isRunning() && ! socket.exists(); ++i)
            juce::Thread::sleep (10);
        // A server that another test started on the same number a moment earlier made the
        // socket, and ours is about to end; the number is ours only when the lock, written
        // before the socket, names our server.
        const auto lockOwner = juce::File ("/tmp/.X" + juce::String (n) + "-lock").loadFileAsString().trim().getIntValue();
        if (candidate->isRunning() && socket.exists() && lockOwner == (int) candidate->processId())
        {
            server = std::move (candidate);
            name = ":" + juce::String (n);
            // The framework writes a window's title-bar functions only into a property
            // the server already knows, and takes part in the close protocol only when
            // its atoms exist when it starts; a window manager would have made them.
            // Without one, the display makes them (kept by -noreset).
            run ({ "/usr/bin/xprop", "-root", "-f", "_MOTIF_WM_HINTS", "32c", "-set", "_MOTIF_WM_HINTS", "0" }, 10000);
            Connection c (name);
            if (c.display != nullptr)
            {
                for (auto* atom : { "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS" })
                    XInternAtom (c.display, atom, False);
                XSync (c.display, False);
            }
        }
    }
}

bool VirtualDisplay::toolsInstalled()
{
    return juce::File (xvfb).existsAsFile() && juce::File (xdotool).existsAsFile() && juce::File (xwininfo).existsAsFile();
}

// The scale variables of whoever runs the tests are left out: the window then takes the
// scale the display's own settings give (none unless a test serves some).
juce::StringArray VirtualDisplay::environment() const { return { "DISPLAY=" + name, "XAUTHORITY=", "GDK_SCALE=", "RUZAVIZ_SCALE=" }; }

ProcessResult VirtualDisplay::run (const juce::StringArray& argv, int timeoutMs) const
{
    return runProcess (argv, environment(), timeoutMs);
}

juce::StringArray VirtualDisplay::windows (const juce::String& titlePattern) const
{
    auto r = run ({ xdotool, "search", "--onlyvisible", "--name", titlePattern });
    auto ids = juce::StringArray::fromLines (juce::String (r.out).trim());
    ids.removeEmptyStrings();
    return ids;
}

juce::StringArray VirtualDisplay::settledWindows (const juce::String& titlePattern, int pid) const
{
    auto look = [&]
    {
        // All conditions at once: xdotool otherwise lists what meets any of them.
        juce::StringArray argv { xdotool, "search", "--all", "--onlyvisible" };
        if (pid > 0)
            argv.addArray ({ "--pid", juce::String (pid) });
        argv.addArray ({ "--name", titlePattern });
        auto ids = juce::StringArray::fromLines (juce::String (run (argv).out).trim());
        ids.removeEmptyStrings();
        return ids;
    };
    auto last = look();
    for (int i = 0; i < 20; ++i)
    {
        juce::Thread::sleep (150);
        auto now = look();
        if (now == last)
            return now;
        last = now;
    }
    return last;
}

bool VirtualDisplay::click (const juce::String& windowId, int x, int y, int restMs) const
{
    // The pointer first rests on the spot, so the target sees it enter before the press,
    // as it would under a person's hand.
    if (run ({ xdotool, "mousemove", "--window", windowId, juce::String (x), juce::String (y) }).exitCode != 0)
        return false;
    juce::Thread::sleep (restMs);
    if (run ({ xdotool, "click", "1" }).exitCode != 0)
        return false;
    // The framework's loop sleeps on the display's socket, and a button event that Xlib
    // had already read into its queue during a paint waits there for the next event; a
    // person's hand never rests that still. A step of the pointer and back brings it.
    run ({ xdotool, "mousemove_relative", "--", "1", "0" });
    run ({ xdotool, "mousemove_relative", "--", "-1", "0" });
    return true;
}

bool VirtualDisplay::keys (const juce::String& windowId, const juce::StringArray& keyNames) const
{
    // Without a window manager nobody moves the focus to a window; a person's click would.
    if (run ({ xdotool, "windowfocus", "--sync", windowId }).exitCode != 0)
        return false;
    juce::StringArray argv { xdotool, "key", "--delay", "40" };
    argv.addArray (keyNames);
    return run (argv).exitCode == 0;
}

juce::Rectangle<int> VirtualDisplay::bounds (const juce::String& windowId, const juce::String& relativeTo) const
{
    auto info = run ({ xwininfo, "-id", windowId }).out;
    auto origin = run ({ xwininfo, "-id", relativeTo }).out;
    auto at = [] (const juce::String& text, const char* label)
    { return field (text, label).getIntValue(); };
    return { at (info, "Absolute upper-left X:") - at (origin, "Absolute upper-left X:"),
             at (info, "Absolute upper-left Y:") - at (origin, "Absolute upper-left Y:"),
             at (info, "Width:"), at (info, "Height:") };
}

juce::Image VirtualDisplay::grab (const juce::String& windowId) const
{
    Connection c (name);
    if (c.display == nullptr)
        return {};
    const auto window = windowFromId (windowId);
    XWindowAttributes attributes;
    if (XGetWindowAttributes (c.display, window, &attributes) == 0 || attributes.map_state != IsViewable)
        return {};

    auto* ximage = XGetImage (c.display, window, 0, 0, (unsigned) attributes.width, (unsigned) attributes.height, AllPlanes, ZPixmap);
    if (ximage == nullptr)
        return {};

    // Xvfb at depth 24 keeps 8 bits per channel, so the masks give each channel's shift.
    auto shiftOf = [] (unsigned long mask)
    {
        int shift = 0;
        while (mask != 0 && (mask & 1) == 0)
        {
            mask >>= 1;
            ++shift;
        }
        return shift;
    };
    const int rs = shiftOf (ximage->red_mask), gs = shiftOf (ximage->green_mask), bs = shiftOf (ximage->blue_mask);

    juce::Image image (juce::Image::RGB, attributes.width, attributes.height, false, juce::SoftwareImageType());
    {
        juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < attributes.height; ++y)
            for (int x = 0; x < attributes.width; ++x)
            {
                const auto p = XGetPixel (ximage, x, y);
                pixels.setPixelColour (x, y, juce::Colour ((juce::uint8) (p >> rs), (juce::uint8) (p >> gs), (juce::uint8) (p >> bs)));
            }
    }
    XDestroyImage (ximage);
    return image;
}

bool VirtualDisplay::requestClose (const juce::String& windowId) const
{
    Connection c (name);
    if (c.display == nullptr)
        return false;
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = windowFromId (windowId);
    event.xclient.message_type = XInternAtom (c.display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long) XInternAtom (c.display, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;
    const bool sent = XSendEvent (c.display, event.xclient.window, False, NoEventMask, &event) != 0;
    XSync (c.display, False);
    // As after a click: a step of the pointer brings an event the loop has not seen yet.
    run ({ xdotool, "mousemove_relative", "--", "1", "0" });
    run ({ xdotool, "mousemove_relative", "--", "-1", "0" });
    return sent;
}
} // namespace testsupport
