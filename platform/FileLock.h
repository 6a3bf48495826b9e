#pragma once

#include <cstdint>
#include <juce_core/juce_core.h>

namespace platform
{
/** An exclusive lock on a file, between processes and between threads of one process
    alike (each holder opens the file itself). The system drops it when the holder's
    process ends, killed or not, so a crash never leaves it taken. Released when the
    object goes. */
class FileLock
{
public:
    FileLock() = default;
    ~FileLock() { release(); }
    FileLock (const FileLock&) = delete;
    FileLock& operator= (const FileLock&) = delete;

    /** Creates the lock file if needed and waits up to `timeoutMs` for the lock, trying
        again every `pollMs`. False when it is still held elsewhere by then, or when the
        path is not a regular file that can be opened. */
    bool acquire (const juce::File& lockFile, int timeoutMs, int pollMs = 20);

    void release();

    bool isHeld() const noexcept { return held; }

private:
    bool held = false;
    /** The open lock file while held: a descriptor or a handle, as the system names it. */
    std::intptr_t handle = -1;
};
} // namespace platform
