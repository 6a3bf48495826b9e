#include "platform/WindowDoorbell.h"

#include "platform/Platform.h"
#include "platform/UserState.h"

#include <cerrno>
#include <cstring>
#include <juce_events/juce_events.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform
{
namespace
{
/** The socket's address, false when its path is too long for one. */
bool doorbellAddress (sockaddr_un& address)
{
    const auto path = userStateFolder().getChildFile ("ruzaviz.socket").getFullPathName();
    std::memset (&address, 0, sizeof (address));
    address.sun_family = AF_UNIX;
    const auto length = std::strlen (path.toRawUTF8());
    if (length >= sizeof (address.sun_path))
        return false;
    std::memcpy (address.sun_path, path.toRawUTF8(), length);
    return true;
}

bool peerIsThisUser (int fd)
{
    ucred credentials {};
    socklen_t size = sizeof (credentials);
    return ::getsockopt (fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && credentials.uid == ::geteuid();
}
} // namespace

struct WindowDoorbell::Listener
{
    int fd = -1;
    sockaddr_un address {};
    std::function<void()> onRing;

    void answerAll()
    {
        for (;;)
        {
            const int client = ::accept4 (fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (client < 0)
                return;
            if (peerIsThisUser (client))
            {
                onRing();
                const char done = 1;
                juce::ignoreUnused (::send (client, &done, 1, MSG_NOSIGNAL));
            }
            ::close (client);
        }
    }
};

WindowDoorbell::WindowDoorbell (std::function<void()> onRing)
{
    auto l = std::make_unique<Listener>();
    l->onRing = std::move (onRing);
    if (! createPrivateFolder (userStateFolder()) || ! doorbellAddress (l->address))
        return;

    // A socket left by a window that was killed is ours to clear (this process holds the
    // single-instance lock); anything else at that name is left alone, and the bell unused.
    struct stat info;
    if (::lstat (l->address.sun_path, &info) == 0)
    {
        if (! S_ISSOCK (info.st_mode) || info.st_uid != ::geteuid() || ::unlink (l->address.sun_path) != 0)
            return;
    }

    l->fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (l->fd < 0)
        return;
    if (::bind (l->fd, (const sockaddr*) &l->address, sizeof (l->address)) != 0
        || ::chmod (l->address.sun_path, 0600) != 0 || ::listen (l->fd, 4) != 0)
    {
        ::close (l->fd);
        return;
    }

    auto* raw = l.get();
    juce::LinuxEventLoop::registerFdCallback (l->fd, [raw] (int)
                                              { raw->answerAll(); });
    listener = std::move (l);
}

WindowDoorbell::~WindowDoorbell()
{
    if (listener == nullptr)
        return;
    juce::LinuxEventLoop::unregisterFdCallback (listener->fd);
    ::close (listener->fd);
    ::unlink (listener->address.sun_path);
}

bool WindowDoorbell::ring (int timeoutMs)
{
    sockaddr_un address;
    if (! doorbellAddress (address))
        return false;
    const int fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;

    bool answered = false;
    if (::connect (fd, (const sockaddr*) &address, sizeof (address)) == 0)
    {
        pollfd wait { fd, POLLIN, 0 };
        char done = 0;
        answered = ::poll (&wait, 1, timeoutMs) == 1 && ::recv (fd, &done, 1, 0) == 1;
    }
    ::close (fd);
    return answered;
}
} // namespace platform
