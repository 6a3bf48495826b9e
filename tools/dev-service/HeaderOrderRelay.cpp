/*
 * Accepts loopback connections on one thread and gives each its own thread, which connects to the
 * backend port and passes bytes both ways. Only the two heads are held back until their blank line
 * arrives: the request's, to replace its Connection header, and the reply's, to reorder its lines.
 * Later bytes pass through as they come. Both loops wait in short polls, so the shared stopping
 * flag ends them soon after stop sets it.
 */
#include "tools/dev-service/HeaderOrderRelay.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

namespace devservice
{
namespace
{
// A head that grows past this without its blank line ends the connection, which bounds the
// buffering in relay.
constexpr size_t maxHeadBytes = 64 * 1024;
constexpr int pollMs = 50;

// Loops because send may take only part of the data. MSG_NOSIGNAL turns a write to a closed peer
// into an error return instead of a SIGPIPE that would end the process. Size 0 succeeds at once,
// which relay needs when nothing follows a head.
bool sendAll (int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        auto n = ::send (fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= (size_t) n;
    }
    return true;
}

// Lines come back without their CRLF, up to the blank line or the last complete line, so callers
// must add the line ends and the closing blank line again.
std::vector<std::string> splitLines (const std::string& head)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;)
    {
        auto end = head.find ("\r\n", start);
        if (end == std::string::npos || end == start)
            break;
        lines.push_back (head.substr (start, end - start));
        start = end + 2;
    }
    return lines;
}

// The colon must stand right after the name, so "Content" does not match "Content-Length: 5". The
// size test comes first and keeps the index in range.
bool hasName (const std::string& line, const std::string& name)
{
    return line.size() > name.size() && line[name.size()] == ':' && ::strncasecmp (line.c_str(), name.c_str(), name.size()) == 0;
}

/** The request's head with "Connection: close" in place of whatever it asked for. */
std::string closingRequest (const std::string& head)
{
    auto lines = splitLines (head);
    std::string out;
    // The request line is kept without looking at it. Were the connection kept open, a second
    // reply on it would pass through unordered, since relay rewrites one head per connection.
    for (size_t i = 0; i < lines.size(); ++i)
        if (i == 0 || ! hasName (lines[i], "Connection"))
            out += lines[i] + "\r\n";
    return out + "Connection: close\r\n\r\n";
}
} // namespace

HeaderOrderRelay::HeaderOrderRelay (std::vector<std::string> names, int port) : order (std::move (names)), backendPort (port) {}

HeaderOrderRelay::~HeaderOrderRelay()
{
    stop();
}

// With names {"B"}, the lines "HTTP/1.1 200 OK", "A: 1", "B: 2" become status line, "B: 2", "A:
// 1". A name the head lacks adds nothing, and repeated headers of one name keep their relative
// order.
std::string HeaderOrderRelay::reorder (const std::string& head, const std::vector<std::string>& names)
{
    auto lines = splitLines (head);
    if (lines.empty())
        return head;
    std::string out = lines[0] + "\r\n";
    // Marks lines already written, so a name listed twice does not duplicate its header and the
    // last loop adds just the remaining ones.
    std::vector<bool> used (lines.size(), false);
    for (auto& name : names)
        for (size_t i = 1; i < lines.size(); ++i)
            if (! used[i] && hasName (lines[i], name))
            {
                out += lines[i] + "\r\n";
                used[i] = true;
            }
    for (size_t i = 1; i < lines.size(); ++i)
        if (! used[i])
            out += lines[i] + "\r\n";
    return out + "\r\n";
}

int HeaderOrderRelay::start (int port)
{
    listenFd = ::socket (AF_INET, SOCK_STREAM, 0);
    if (listenFd < 0)
        return 0;
    int yes = 1;
    ::setsockopt (listenFd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof (yes));
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    address.sin_port = htons ((uint16_t) port);
    socklen_t size = sizeof (address);
    // getsockname overwrites the address with the bound one, which is how the port picked for port
    // 0 becomes known.
    if (::bind (listenFd, reinterpret_cast<sockaddr*> (&address), size) != 0 || ::listen (listenFd, 64) != 0
        || ::getsockname (listenFd, reinterpret_cast<sockaddr*> (&address), &size) != 0)
    {
        ::close (listenFd);
        listenFd = -1;
        return 0;
    }
    // Cleared before the thread starts; left set by an earlier stop, it would end acceptLoop at
    // once.
    stopping = false;
    acceptor = std::thread ([this]
                            { acceptLoop(); });
    return ntohs (address.sin_port);
}

void HeaderOrderRelay::stop()
{
    stopping = true;
    if (acceptor.joinable())
        acceptor.join();
    // With the acceptor joined, no thread can be added any more. The list is swapped out so that
    // the joins run without holding the lock.
    std::vector<std::thread> ending;
    {
        std::lock_guard<std::mutex> g (lock);
        ending.swap (connections);
    }
    for (auto& t : ending)
        t.join();
    // Closed after the join, so acceptLoop never polls a descriptor that is closed or reused. The
    // -1 makes a second stop harmless.
    if (listenFd >= 0)
        ::close (listenFd);
    listenFd = -1;
}

void HeaderOrderRelay::acceptLoop()
{
    while (! stopping)
    {
        pollfd p { listenFd, POLLIN, 0 };
        if (::poll (&p, 1, pollMs) <= 0)
            continue;
        int client = ::accept (listenFd, nullptr, nullptr);
        if (client < 0)
            continue;
        std::lock_guard<std::mutex> g (lock);
        // Finished threads stay in the list until stop joins them.
        connections.emplace_back ([this, client]
                                  {
                                      relay (client);
                                      ::close (client); });
    }
}

void HeaderOrderRelay::relay (int client)
{
    int backend = ::socket (AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    address.sin_port = htons ((uint16_t) backendPort);
    if (backend < 0 || ::connect (backend, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0)
    {
        if (backend >= 0)
            ::close (backend);
        return;
    }

    std::string requestHead, replyHead;
    bool requestHeadSent = false, replyHeadSent = false, clientDone = false;
    char buffer[65536];
    while (! stopping)
    {
        // poll skips a negative descriptor, so a client that has finished sending no longer wakes
        // the loop while the reply is still on its way.
        pollfd p[2] = { { clientDone ? -1 : client, POLLIN, 0 }, { backend, POLLIN, 0 } };
        if (::poll (p, 2, pollMs) <= 0)
            continue;

        if ((p[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
        {
            auto n = ::recv (client, buffer, sizeof (buffer), 0);
            if (n <= 0)
            {
                // Only the sending side towards the backend is shut down; its reply can still be
                // read and forwarded.
                clientDone = true;
                ::shutdown (backend, SHUT_WR);
            }
            else if (requestHeadSent)
            {
                if (! sendAll (backend, buffer, (size_t) n))
                    break;
            }
            else
            {
                requestHead.append (buffer, (size_t) n);
                auto end = requestHead.find ("\r\n\r\n");
                if (end == std::string::npos && requestHead.size() > maxHeadBytes)
                    break;
                if (end != std::string::npos)
                {
                    auto head = closingRequest (requestHead.substr (0, end + 4));
                    // Bytes after the blank line are the start of the body, read in the same recv,
                    // and must follow the rewritten head.
                    auto rest = requestHead.substr (end + 4);
                    if (! sendAll (backend, head.data(), head.size()) || ! sendAll (backend, rest.data(), rest.size()))
                        break;
                    requestHeadSent = true;
                }
            }
        }

        if ((p[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
        {
            auto n = ::recv (backend, buffer, sizeof (buffer), 0);
            if (n <= 0)
            {
                // The backend closed before its head was complete: what did arrive goes to the
                // client unchanged.
                if (! replyHeadSent)
                    sendAll (client, replyHead.data(), replyHead.size());
                break;
            }
            if (replyHeadSent)
            {
                if (! sendAll (client, buffer, (size_t) n))
                    break;
                continue;
            }
            replyHead.append (buffer, (size_t) n);
            auto end = replyHead.find ("\r\n\r\n");
            if (end == std::string::npos && replyHead.size() > maxHeadBytes)
                break;
            if (end != std::string::npos)
            {
                auto head = reorder (replyHead.substr (0, end + 4), order);
                auto rest = replyHead.substr (end + 4);
                if (! sendAll (client, head.data(), head.size()) || ! sendAll (client, rest.data(), rest.size()))
                    break;
                replyHeadSent = true;
            }
        }
    }
    ::close (backend);
}
} // namespace devservice
