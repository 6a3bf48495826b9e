#pragma once

#include <cstdint>
#include <functional>
#include <juce_core/juce_core.h>

namespace platform
{
/** An exclusive lock on a file, between processes and between threads of one process
    alike (each holder opens the file itself). The system drops it when the holder's
    process ends, killed or not, so a crash never leaves it taken. Released when the
    object goes.

    The lock file is created readable and writable by its owner only, and only a regular
    file of this user's own is used: a file another user made (or could open) would let
    them hold every install of ours back. */
class FileLock
{
public:
    enum class Outcome
    {
        taken,
        /** Still held elsewhere when the wait ended. */
        busy,
        /** Not a regular file of this user's own that can be locked: a link, a FIFO, a
            folder, another user's file, or nothing could be created there. */
        unusable,
        /** The wait ended because its owner asked it to stop. */
        stopped
    };

    /** What a wait asks between its tries: true ends it as `stopped`. */
    using StopCheck = std::function<bool()>;

    /** The default stop check: the calling framework thread has been asked to exit
        (never on the main thread or another thread the framework did not start). */
    static bool callingThreadShouldExit();

    FileLock() = default;
    ~FileLock() { release(); }
    FileLock (const FileLock&) = delete;
    FileLock& operator= (const FileLock&) = delete;

    /** Creates the lock file if needed and waits up to `timeoutMs` for the lock, trying
        again every `pollMs` (at most 20 ms apart, so a stop is seen well within 100 ms). */
    Outcome take (const juce::File& lockFile, int timeoutMs, const StopCheck& shouldStop = callingThreadShouldExit,
                  int pollMs = 20);

    /** `take`, as a flag: true once the lock is held. */
    bool acquire (const juce::File& lockFile, int timeoutMs, int pollMs = 20)
    {
        return take (lockFile, timeoutMs, callingThreadShouldExit, pollMs) == Outcome::taken;
    }

    void release();

    bool isHeld() const noexcept { return held; }

private:
    bool held = false;
    /** The open lock file while held: a descriptor or a handle, as the system names it. */
    std::intptr_t handle = -1;
};
} // namespace platform
