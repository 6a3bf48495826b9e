#include "platform/WindowDoorbell.h"

#include "platform/FileModes.h"
#include "platform/UserState.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <juce_events/juce_events.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform
{
namespace
{
const char* const socketName = "ruzaviz.socket";
const char* const lockName = "ruzaviz.lock";

/** The path of a file of the state folder, for messages; the bare name without a folder. */
juce::String statePath (const char* name)
{
    const auto folder = userStateFolder();
    return folder == juce::File() ? juce::String (name) : folder.getChildFile (name).getFullPathName();
}

juce::String errorText (int error) { return juce::String::fromUTF8 (std::strerror (error)); }

/** The user's state folder, opened as itself (never through a link) and checked to be a
    folder of this user's; -1 (and `why`) otherwise. The caller closes it. */
int openStateFolder (juce::String& why)
{
    const auto folder = userStateFolder();
    if (folder == juce::File())
    {
        why = "no home folder is set";
        return -1;
    }
    if (! createPrivateFolder (folder))
    {
        why = "the folder " + folder.getFullPathName() + " is not a private folder of yours (or cannot be made)";
        return -1;
    }
    const int dir = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info;
    if (dir < 0 || ::fstat (dir, &info) != 0 || ! S_ISDIR (info.st_mode) || info.st_uid != ::geteuid())
    {
        why = "the folder " + folder.getFullPathName() + " is not a private folder of yours";
        if (dir >= 0)
            ::close (dir);
        return -1;
    }
    return dir;
}

/** The socket's address in the folder `dir` stands for. Through the process's own view of
    that descriptor, so that a state folder whose path is too long for a socket address
    still takes the socket. */
void doorbellAddress (int dir, sockaddr_un& address)
{
    std::memset (&address, 0, sizeof (address));
    address.sun_family = AF_UNIX;
    const auto path = "/proc/self/fd/" + juce::String (dir) + "/" + socketName;
    std::memcpy (address.sun_path, path.toRawUTF8(), juce::jmin (sizeof (address.sun_path) - 1, (size_t) path.getNumBytesAsUTF8()));
}

bool peerIsThisUser (int fd)
{
    ucred credentials {};
    socklen_t size = sizeof (credentials);
    return ::getsockopt (fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && credentials.uid == ::geteuid();
}
} // namespace

//==============================================================================
WindowLock::WindowLock()
{
    const auto path = statePath (lockName);
    auto fail = [this, &path] (const juce::String& reason)
    { why = "ruzaviz: couldn't use the lock file " + path + " that keeps to one window: " + reason; };

    juce::String folderProblem;
    const int dir = openStateFolder (folderProblem);
    if (dir < 0)
    {
        fail (folderProblem);
        return;
    }
    fd = ::openat (dir, lockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    const int openError = errno;
    ::close (dir);
    if (fd < 0)
    {
        fail (openError == ELOOP ? juce::String ("it is a link") : errorText (openError));
        return;
    }

    struct stat info;
    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode))
    {
        fail ("it is not a plain file");
        return;
    }
    if (info.st_uid != ::geteuid())
    {
        fail ("it belongs to another user");
        return;
    }
    if ((info.st_mode & 0077) != 0 && ::fchmod (fd, 0600) != 0)
    {
        fail (errorText (errno));
        return;
    }

    if (::flock (fd, LOCK_EX | LOCK_NB) == 0)
    {
        taken = true;
        return;
    }
    if (errno == EWOULDBLOCK)
        heldElsewhere = true;
    else
        fail (errorText (errno));
}

WindowLock::~WindowLock()
{
    if (fd >= 0)
        ::close (fd);
}

bool WindowLock::replacesFrameworkRule() { return true; }

//==============================================================================
struct WindowDoorbell::Listener
{
    int fd = -1;
    int dir = -1;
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

    ~Listener()
    {
        if (fd >= 0)
            ::close (fd);
        if (dir >= 0)
            ::close (dir);
    }
};

WindowDoorbell::WindowDoorbell (std::function<void()> onRing)
{
    auto l = std::make_unique<Listener>();
    l->onRing = std::move (onRing);
    juce::String problem;
    l->dir = openStateFolder (problem);
    if (l->dir < 0)
        return;
    doorbellAddress (l->dir, l->address);

    // This process holds the window's lock, so whatever is at the socket's name in this
    // private folder is left over (a socket of a window that was killed, a file or a link
    // put there by mistake): it goes, the link itself and never what it points to.
    struct stat info;
    if (::fstatat (l->dir, socketName, &info, AT_SYMLINK_NOFOLLOW) == 0 && ::unlinkat (l->dir, socketName, 0) != 0)
        return;

    l->fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (l->fd < 0)
        return;
    if (::bind (l->fd, (const sockaddr*) &l->address, sizeof (l->address)) != 0
        || ::fchmodat (l->dir, socketName, 0600, 0) != 0 || ::listen (l->fd, 4) != 0)
        return;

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
    ::unlinkat (listener->dir, socketName, 0);
}

bool WindowDoorbell::ring (int timeoutMs, juce::String* why)
{
    auto say = [why] (const juce::String& reason)
    {
        if (why != nullptr)
            *why = reason;
        return false;
    };

    juce::String problem;
    const int dir = openStateFolder (problem);
    if (dir < 0)
        return say (problem);
    sockaddr_un address;
    doorbellAddress (dir, address);
    const auto path = statePath (socketName);

    // A window that is still opening holds the lock before it listens: its bell is tried
    // again until the time is up.
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, timeoutMs);
    bool answered = false;
    juce::String reason;
    for (;;)
    {
        struct stat info;
        if (::fstatat (dir, socketName, &info, AT_SYMLINK_NOFOLLOW) == 0 && (! S_ISSOCK (info.st_mode) || info.st_uid != ::geteuid()))
        {
            reason = path + " is not the window's socket";
        }
        else
        {
            const int fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0)
            {
                reason = errorText (errno);
            }
            else if (::connect (fd, (const sockaddr*) &address, sizeof (address)) == 0)
            {
                const auto left = (int) juce::jmax ((juce::int64) 0, (juce::int64) deadline - (juce::int64) juce::Time::getMillisecondCounter());
                pollfd wait { fd, POLLIN, 0 };
                char done = 0;
                answered = ::poll (&wait, 1, left) == 1 && ::recv (fd, &done, 1, 0) == 1;
                reason = "it did not answer within " + juce::String (timeoutMs / 1000) + " s";
                ::close (fd);
                break;
            }
            else
            {
                reason = "its socket " + path + " does not answer (" + errorText (errno) + ")";
                ::close (fd);
            }
        }
        if (juce::Time::getMillisecondCounter() >= deadline)
            break;
        juce::Thread::sleep (50);
    }
    ::close (dir);
    return answered || say (reason);
}
} // namespace platform
