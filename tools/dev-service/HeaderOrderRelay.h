#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace devservice
{
/** A loopback port in front of the service that rewrites the head of every reply so that
    the named headers come first, in the given order, right after the status line; the
    others follow as the server wrote them. The server's own writer keeps its headers in
    name order, which real servers do not.

    Each connection carries one exchange: the relay asks the server to close after it. */
class HeaderOrderRelay
{
public:
    HeaderOrderRelay (std::vector<std::string> order, int backendPort);
    ~HeaderOrderRelay(); // stops

    /** Listens on 127.0.0.1; port 0 picks a free one. Returns the port, or 0 on failure. */
    int start (int port);
    /** Closes the port and every connection, and waits for their threads. */
    void stop();

    /** The head with the named headers moved to the front (for tests of the relay itself). */
    static std::string reorder (const std::string& head, const std::vector<std::string>& order);

private:
    void acceptLoop();
    void relay (int client);

    std::vector<std::string> order;
    int backendPort;
    int listenFd = -1;
    std::atomic<bool> stopping { false };
    std::thread acceptor;
    std::mutex lock;
    std::vector<std::thread> connections;
};
} // namespace devservice
