#include "platform/FileLock.h"

#if JUCE_WINDOWS
#    include <windows.h>
#else
#    include <cerrno>
#    include <fcntl.h>
#    include <sys/file.h>
#    include <sys/stat.h>
#    include <unistd.h>
#endif

namespace platform
{
FileLock::~FileLock()
{
    release();
}

bool FileLock::acquire (const juce::File& lockFile, int timeoutMs, int pollMs)
{
    release();
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
#if JUCE_WINDOWS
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
            handle = h;
            held = true;
            return true;
        }
        if (juce::Time::getMillisecondCounterHiRes() >= deadline)
            break;
        Sleep ((DWORD) pollMs);
    }
    CloseHandle (h);
    return false;
#else
    // Never through a link, and never waiting on a FIFO planted at the name.
    int f = ::open (lockFile.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (f < 0)
        return false;
    struct stat info;
    if (::fstat (f, &info) != 0 || ! S_ISREG (info.st_mode))
    {
        ::close (f);
        return false;
    }
    for (;;)
    {
        if (::flock (f, LOCK_EX | LOCK_NB) == 0)
        {
            fd = f;
            held = true;
            return true;
        }
        if ((errno != EWOULDBLOCK && errno != EINTR) || juce::Time::getMillisecondCounterHiRes() >= deadline)
            break;
        juce::Thread::sleep (pollMs);
    }
    ::close (f);
    return false;
#endif
}

void FileLock::release()
{
    if (! held)
        return;
    held = false;
#if JUCE_WINDOWS
    OVERLAPPED whole {};
    UnlockFileEx (handle, 0, 1, 0, &whole);
    CloseHandle (handle);
    handle = nullptr;
#else
    ::flock (fd, LOCK_UN);
    ::close (fd);
    fd = -1;
#endif
}
} // namespace platform
