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
        until the window has answered (a window that is still opening gets the time to start
        listening). False when no window of this user listens; `why` then says what stood in
        the way, for a message. */
    static bool ring (int timeoutMs, juce::String* why = nullptr);

private:
    struct Listener;
    std::unique_ptr<Listener> listener;

    JUCE_DECLARE_NON_COPYABLE (WindowDoorbell)
};
/** The user's one window. Where the framework's own single-instance rule is kept (Windows:
    a mutex of the user's session) this holds nothing and is always taken. On Linux it is an
    owner-only lock file ("ruzaviz.lock") in the user's state folder, never reached through a
    link and never another user's, held (flock) for as long as the window is open; the
    framework's own, one file of the machine's shared temporary folder that any user could
    take first, is not used there. Message thread. */
class WindowLock
{
public:
    WindowLock();
    ~WindowLock();

    /** True when this process holds the lock now. */
    bool isTaken() const { return taken; }
    /** True when the lock is usable and another process of this user holds it. */
    bool isHeldElsewhere() const { return heldElsewhere; }
    /** Why the lock could not be used, one line for standard error; empty otherwise. */
    juce::String problem() const { return why; }

    /** False where the framework's own single-instance rule stays in force. */
    static bool replacesFrameworkRule();

private:
    int fd = -1;
    bool taken = false, heldElsewhere = false;
    juce::String why;

    JUCE_DECLARE_NON_COPYABLE (WindowLock)
};
} // namespace platform
