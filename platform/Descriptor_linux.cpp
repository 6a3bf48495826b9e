/*
 * Closes, hands over and opens file descriptors, with -1 standing for none held.
 */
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
    Descriptor opened (::open (file.getFullPathName().toRawUTF8(), flags | O_NONBLOCK | O_CLOEXEC, mode));
    if (! opened.isOpen())
        return opened;
    if (::fstat (opened.get(), &info) != 0 || ! S_ISREG (info.st_mode))
    {
        ::close (opened.release());
        // Set after the close, which could overwrite errno.
        errno = EINVAL;
    }
    return opened;
}
} // namespace platform
