#pragma once

#include <functional>
#include <juce_core/juce_core.h>
#include <memory>

namespace platform
{
/** How a second start of the window reaches the window already open, so that it can come
    to the front. The open window keeps one of these; where the framework hands a second
    start's command line to the running instance by itself (Windows), it does nothing.

    On Linux it is a socket in the user's state folder (owner-only), answered on the message
    thread; only a process of the same user is heard, and what it sends is never read. */
class WindowDoorbell
{
public:
    /** Starts listening; `onRing` is called on the message thread for each second start,
        which waits until it has returned. Message thread. */
    explicit WindowDoorbell (std::function<void()> onRing);
    ~WindowDoorbell();

    /** The second start's side: rings the open window's bell and waits, up to `timeoutMs`,
        until the window has answered. False when no window of this user listens. */
    static bool ring (int timeoutMs);

private:
    struct Listener;
    std::unique_ptr<Listener> listener;

    JUCE_DECLARE_NON_COPYABLE (WindowDoorbell)
};
} // namespace platform
