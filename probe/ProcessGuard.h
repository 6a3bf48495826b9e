#pragma once

#include <functional>

namespace probe
{
/** Runs `work`, the part of the probe that runs a plug-in's code, so that nothing that
    code starts outlives the probe, and returns the exit status for `main`.

    Linux: this process becomes the reaper of everything below it and runs `work` in a
    child of its own. When the child ends, every process left below (whatever group or
    session it moved to: an orphan comes back here, not to the system's first process)
    is ended and reaped; a child ended by a signal is passed on as this process's own end
    by the same signal. Only this reaper, which runs no plug-in code, remains for the app
    to end at the time limit, and it is stopped there with its whole tree.

    Windows: `work` runs here; the job object the app puts the probe in ends whatever it
    starts. */
int runGuarded (const std::function<int()>& work);
} // namespace probe
