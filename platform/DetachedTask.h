#pragma once

#include <functional>

namespace platform
{
/** Runs a task on a new thread that nobody waits for; false when no thread could be
    started (the task then never runs). Any thread may call it.

    The framework's Thread::launch is not used for this: its thread deletes itself when
    the task ends, and a task that ends before the launching call has returned (a fetch
    of an empty address does) destroys the lock that call still holds. */
bool launchDetached (std::function<void()> task);

/** Waits until no task started by `launchDetached` is running, at most `timeoutMs`;
    true when none is left. Any thread may call it. */
bool waitForDetachedTasks (int timeoutMs);
} // namespace platform
