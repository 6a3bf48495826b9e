#include "platform/Descriptor_linux.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace platform
{
Descriptor::~Descriptor()
{
    if (fd >= 0)
        ::close (fd);
}

int Descriptor::release() noexcept
{
    const int handedOver = fd;
    // Cleared so that the destructor doesn't close what the caller now owns.
    fd = -1;
    return handedOver;
}

Descriptor Descriptor::openRegular (const juce::File& file, int flags, mode_t mode, struct stat& info)
{
    const auto path = file.getFullPathName();
    // Looked at before it is opened: opening a device can have effects of its own (a
    // terminal, a tape), and what is not a regular file is never opened at all. What
    // was opened is looked at again, for what was swapped in between.
    struct stat before;
    const bool present = (flags & O_NOFOLLOW) != 0 ? ::lstat (path.toRawUTF8(), &before) == 0 : ::stat (path.toRawUTF8(), &before) == 0;
    if (present && ! S_ISREG (before.st_mode))
    {
        errno = S_ISLNK (before.st_mode) ? ELOOP : EINVAL;
        return Descriptor (-1);
    }
    if (! present && (flags & O_CREAT) == 0)
        return Descriptor (-1);

    Descriptor opened (::open (path.toRawUTF8(), flags | O_NONBLOCK | O_CLOEXEC, mode));
    if (! opened.isOpen())
        return opened;
    if (::fstat (opened.get(), &info) != 0 || ! S_ISREG (info.st_mode))
    {
        ::close (opened.release());
        errno = EINVAL;
    }
    return opened;
}
} // namespace platform
