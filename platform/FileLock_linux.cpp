#include "platform/FileLock.h"

#include "platform/Descriptor_linux.h"

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform
{
FileLock::Outcome FileLock::take (const juce::File& lockFile, int timeoutMs, const StopCheck& shouldStop, int pollMs)
{
    release();
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    const int slice = juce::jlimit (1, 20, pollMs);
    // Never through a link, and never waiting on a FIFO planted at the name.
    struct stat info;
    auto f = Descriptor::openRegular (lockFile, O_RDWR | O_CREAT | O_NOFOLLOW, 0600, info);
    if (! f.isOpen() || info.st_uid != ::geteuid())
        return Outcome::unusable;
    // One of ours that an older version made readable to others: theirs to hold no more.
    if ((info.st_mode & 077) != 0 && ::fchmod (f.get(), 0600) != 0)
        return Outcome::unusable;
    for (;;)
    {
        if (::flock (f.get(), LOCK_EX | LOCK_NB) == 0)
        {
            handle = f.release();
            held = true;
            return Outcome::taken;
        }
        if (errno != EWOULDBLOCK && errno != EINTR)
            return Outcome::unusable;
        if (shouldStop != nullptr && shouldStop())
            return Outcome::stopped;
        const auto left = deadline - juce::Time::getMillisecondCounterHiRes();
        if (left <= 0)
            return Outcome::busy;
        juce::Thread::sleep ((int) juce::jmin ((double) slice, std::ceil (left)));
    }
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
