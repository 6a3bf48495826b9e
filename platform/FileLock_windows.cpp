/*
 * Takes and drops an exclusive lock on the first byte of a file. `take` opens or creates the file,
 * refuses what is not a plain file on a disk, then polls until it gets the lock, is told to stop
 * or runs out of time. `held` and `handle` carry the open lock over to `release`, which leaves the
 * file itself in place.
 */
#include "platform/FileLock.h"

#include <cmath>
#include <windows.h>

namespace platform
{
FileLock::Outcome FileLock::take (const juce::File& lockFile, int timeoutMs, const StopCheck& shouldStop, int pollMs)
{
    // One object holds one lock at most: the old one is given up even if the new attempt fails.
    release();
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    const int slice = juce::jlimit (1, 20, pollMs);
    // A folder at the name fails here: it opens only with FILE_FLAG_BACKUP_SEMANTICS.
    auto h = CreateFileW (lockFile.getFullPathName().toWideCharPointer(), GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return Outcome::unusable;
    BY_HANDLE_FILE_INFORMATION details {};
    // The open does not follow a link, so a link shows its own reparse attribute here and is
    // refused.
    if (GetFileType (h) != FILE_TYPE_DISK || ! GetFileInformationByHandle (h, &details)
        || (details.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
    {
        CloseHandle (h);
        return Outcome::unusable;
    }
    // The attempt comes before the clock, so a timeout of 0 still tries once.
    for (;;)
    {
        OVERLAPPED whole {};
        if (LockFileEx (h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole))
        {
            handle = reinterpret_cast<std::intptr_t> (h);
            held = true;
            return Outcome::taken;
        }
        // Read at once, because the calls below may overwrite it.
        const auto lastError = GetLastError();
        auto outcome = Outcome::busy;
        const auto left = deadline - juce::Time::getMillisecondCounterHiRes();
        if (lastError != ERROR_LOCK_VIOLATION && lastError != ERROR_IO_PENDING)
            outcome = Outcome::unusable;
        else if (shouldStop != nullptr && shouldStop())
            outcome = Outcome::stopped;
        else if (left > 0)
        {
            // Rounded up so that a short rest never becomes Sleep (0): 0.4 ms left sleeps 1, and
            // 7.3 left with a slice of 20 sleeps 8.
            Sleep ((DWORD) juce::jmin ((double) slice, std::ceil (left)));
            continue;
        }
        CloseHandle (h);
        return outcome;
    }
}

void FileLock::release()
{
    if (! held)
        return;
    held = false;
    auto h = reinterpret_cast<HANDLE> (handle);
    OVERLAPPED whole {};
    // The range must match the one locked: offset 0, length 1.
    UnlockFileEx (h, 0, 1, 0, &whole);
    CloseHandle (h);
    handle = -1;
}
} // namespace platform
