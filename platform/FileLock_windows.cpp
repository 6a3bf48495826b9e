#include "platform/FileLock.h"

#include <windows.h>

namespace platform
{
bool FileLock::acquire (const juce::File& lockFile, int timeoutMs, int pollMs)
{
    release();
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    auto h = CreateFileW (lockFile.getFullPathName().toWideCharPointer(), GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    if (GetFileType (h) != FILE_TYPE_DISK)
    {
        CloseHandle (h);
        return false;
    }
    for (;;)
    {
        OVERLAPPED whole {};
        if (LockFileEx (h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole))
        {
            handle = reinterpret_cast<std::intptr_t> (h);
            held = true;
            return true;
        }
        if (juce::Time::getMillisecondCounterHiRes() >= deadline)
            break;
        Sleep ((DWORD) pollMs);
    }
    CloseHandle (h);
    return false;
}

void FileLock::release()
{
    if (! held)
        return;
    held = false;
    auto h = reinterpret_cast<HANDLE> (handle);
    OVERLAPPED whole {};
    UnlockFileEx (h, 0, 1, 0, &whole);
    CloseHandle (h);
    handle = -1;
}
} // namespace platform
