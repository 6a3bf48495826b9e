#pragma once

#include <juce_core/juce_core.h>
#include <sys/stat.h>

namespace platform
{
/** An open file descriptor of the Linux halves, closed when it goes. */
class Descriptor
{
public:
    explicit Descriptor (int descriptor) noexcept : fd (descriptor) {}
    ~Descriptor();
    Descriptor (Descriptor&& other) noexcept : fd (other.release()) {}
    Descriptor& operator= (Descriptor&&) = delete;
    Descriptor (const Descriptor&) = delete;
    Descriptor& operator= (const Descriptor&) = delete;

    bool isOpen() const noexcept { return fd >= 0; }
    int get() const noexcept { return fd; }

    /** Hands the descriptor over: it is no longer closed here. */
    int release() noexcept;

    /** Opens a path with `flags` only when what opens is a regular file, its state then in
        `info`. O_NONBLOCK and O_CLOEXEC are always added: a FIFO or a device planted at the
        name would otherwise hold the opening thread until a writer came, and what the path
        names is looked at first, so that nothing but a regular file is ever opened. Not
        open (errno EINVAL, or ELOOP for a link with O_NOFOLLOW) when something else is there; errno as the system set it when nothing
        could be opened. */
    static Descriptor openRegular (const juce::File& file, int flags, mode_t mode, struct stat& info);

private:
    int fd;
};
} // namespace platform
