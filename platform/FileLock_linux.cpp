#include "platform/FileLock.h"

#include "platform/Descriptor_linux.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform
{
bool FileLock::acquire (const juce::File& lockFile, int timeoutMs, int pollMs)
{
    release();
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    // Never through a link, and never waiting on a FIFO planted at the name.
    struct stat info;
    auto f = Descriptor::openRegular (lockFile, O_RDWR | O_CREAT | O_NOFOLLOW, 0644, info);
    if (! f.isOpen())
        return false;
    for (;;)
    {
        if (::flock (f.get(), LOCK_EX | LOCK_NB) == 0)
        {
            handle = f.release();
            held = true;
            return true;
        }
        if ((errno != EWOULDBLOCK && errno != EINTR) || juce::Time::getMillisecondCounterHiRes() >= deadline)
            break;
        juce::Thread::sleep (pollMs);
    }
    return false;
}

void FileLock::release()
{
    if (! held)
        return;
    held = false;
    ::flock ((int) handle, LOCK_UN);
    ::close ((int) handle);
    handle = -1;
}
} // namespace platform
