/*
 * Plays back fixed bytes from a loopback server and checks what network::HttpClient makes of them:
 * outcome, status, headers, body and failure text. Each test builds a ScriptedServer, points a
 * request at its base() and calls perform, which returns once the reply is read or has failed. The
 * server answers on a thread of its own and logs a request before replying to it, so a test may
 * read requests() as soon as perform is back. The last test puts the same server in the place of a
 * proxy.
 */
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "network/HttpClient.h"
#include "support/TestSupport.h"
#include "version/AppVersion.h"

using testsupport::ScopedEnv;

namespace
{
using Outcome = network::HttpReply::Outcome;

/** A loopback server that answers every connection with the same bytes, exactly as
    written, and keeps the requests it read: for replies no real server would send. */
class ScriptedServer
{
public:
    explicit ScriptedServer (std::string replyBytes) : reply (std::move (replyBytes))
    {
        fd = ::socket (AF_INET, SOCK_STREAM, 0);
        // The zeroed address leaves the port at 0, which lets the system pick a free one;
        // getsockname then reads back which. If a step fails, the rest are skipped and port stays
        // 0.
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        socklen_t length = sizeof (address);
        if (fd >= 0 && ::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0 && ::listen (fd, 8) == 0
            && ::getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length) == 0)
            port = ntohs (address.sin_port);
        // Started in the body and after listen: lock and received are declared after thread and
        // would not exist yet in the initialiser list, and a client can connect as soon as the
        // constructor returns.
        thread = std::thread ([this]
                              { serve(); });
    }

    ~ScriptedServer()
    {
        // The flag comes first, then the join, then the close: serve() still polls fd until it
        // sees the flag, which takes an idle server one 20 ms round.
        stopping = true;
        thread.join();
        ::close (fd);
    }

    juce::String base() const { return "http://127.0.0.1:" + juce::String (port); }

    std::string requests() const
    {
        std::lock_guard<std::mutex> g (lock);
        return received;
    }

    int port = 0;

private:
    void serve()
    {
        while (! stopping)
        {
            pollfd p { fd, POLLIN, 0 };
            if (::poll (&p, 1, 20) <= 0)
                continue;
            int client = ::accept (fd, nullptr, nullptr);
            if (client < 0)
                continue;
            std::string head;
            char buffer[4096];
            // Reads up to the blank line that ends the request head and does not wait for a body.
            // Searching the whole text each time finds a terminator split over two reads. A client
            // silent for 2 s is given up, or the destructor's join would hang on it.
            while (head.find ("\r\n\r\n") == std::string::npos)
            {
                pollfd c { client, POLLIN, 0 };
                if (::poll (&c, 1, 2000) <= 0)
                    break;
                auto n = ::read (client, buffer, sizeof (buffer));
                if (n <= 0)
                    break;
                head.append (buffer, (size_t) n);
            }
            {
                // Logged before the first reply byte goes out, so a client that has its answer
                // finds its request here.
                std::lock_guard<std::mutex> g (lock);
                received += head;
            }
            // send may take only part of the bytes, so the loop goes on from where it stopped. An
            // empty reply skips the loop and the client sees the connection close without a byte.
            for (size_t sent = 0; sent < reply.size();)
            {
                // MSG_NOSIGNAL turns a client that hung up into an error return; the signal would
                // end the whole test program.
                auto n = ::send (client, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += (size_t) n;
            }
            ::shutdown (client, SHUT_WR);
            ::close (client);
        }
    }

    std::string reply;
    int fd = -1;
    std::atomic<bool> stopping { false };
    std::thread thread;
    mutable std::mutex lock;
    std::string received;
};

struct ReplyCase
{
    const char* name;
    std::string bytes;
    Outcome outcome;
    int status;
    const char* header; // "Name: value" that must be among the reply's headers, or empty
    std::string body;
};

void PrintTo (const ReplyCase& c, std::ostream* os)
{
    *os << c.name;
}

struct TransferReplies : ::testing::TestWithParam<ReplyCase>
{
};

TEST_P (TransferReplies, AreReadAsTheProtocolAllows)
{
    const auto& c = GetParam();
    ScriptedServer server (c.bytes);
    network::HttpRequest request;
    request.url = server.base() + "/v1/download";
    auto reply = network::HttpClient().perform (request);

    EXPECT_EQ (reply.outcome, c.outcome);
    EXPECT_EQ (reply.status, c.status);
    // An empty header means nothing to check. Otherwise "X-Kept: 2" is split into the name
    // "X-Kept" and the value "2".
    if (juce::String (c.header).isNotEmpty())
    {
        const auto name = juce::String (c.header).upToFirstOccurrenceOf (":", false, false);
        EXPECT_EQ (reply.header (name), juce::String (c.header).fromFirstOccurrenceOf (": ", false, false));
    }
    EXPECT_EQ (reply.body, c.body);
}

const std::string digestA = "1111111111111111111111111111111111111111111111111111111111111111";

// Where a name or a head comes twice, the row shows which one counts: the trailer's "22" must not
// replace the digest from the head, and the 200 after the interim 100 supplies status and headers.
// A refused transfer coding still reports status 200, but no body.
INSTANTIATE_TEST_SUITE_P (
    Table, TransferReplies,
    ::testing::Values (
        // A header that merely begins like a status line drops nothing before it.
        ReplyCase { "HeaderThatLooksLikeAStatusLine",
                    "HTTP/1.1 200 OK\r\nX-OSKEL-SHA256: " + digestA + "\r\nHTTP/1.1 200 OK: x\r\nContent-Length: 1\r\n\r\nB",
                    Outcome::complete, 200, "X-OSKEL-SHA256: 1111111111111111111111111111111111111111111111111111111111111111", "B" },
        ReplyCase { "InterimReplyThenTheRealOne",
                    "HTTP/1.1 100 Continue\r\nX-Gone: 1\r\n\r\nHTTP/1.1 200 OK\r\nX-Kept: 2\r\nContent-Length: 2\r\n\r\nok",
                    Outcome::complete, 200, "X-Kept: 2", "ok" },
        ReplyCase { "TrailersAreNotHeaders",
                    "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nX-OSKEL-SHA256: " + digestA
                        + "\r\n\r\n2\r\nok\r\n0\r\nX-OSKEL-SHA256: 22\r\n\r\n",
                    Outcome::complete, 200, "X-OSKEL-SHA256: 1111111111111111111111111111111111111111111111111111111111111111", "ok" },
        ReplyCase { "GzipTransferCodingIsRefused",
                    "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n5\r\nxxxxx\r\n0\r\n\r\n", Outcome::unsupported, 200, "", "" },
        ReplyCase { "DeflateTransferCodingAloneIsRefused", "HTTP/1.1 200 OK\r\nTransfer-Encoding: deflate\r\n\r\nxxxxx",
                    Outcome::unsupported, 200, "", "" },
        ReplyCase { "ChunkedIsTaken", "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n", Outcome::complete,
                    200, "", "ok" }),
    [] (const auto& testCase)
    { return std::string (testCase.param.name); });

TEST (HttpClient, SaysWhoSendsEveryRequest)
{
    ScriptedServer server ("HTTP/1.1 204 No Content\r\n\r\n");
    network::HttpRequest request;
    request.url = server.base() + "/";
    network::HttpClient().perform (request);
    EXPECT_NE (server.requests().find ("User-Agent: OSKEL-Ruzaviz/" + std::string (version::appVersion()) + " ("), std::string::npos)
        << server.requests();
}

TEST (HttpClient, SaysWhyARequestFailedAndNeverShowsAJsonBody)
{
    struct Case
    {
        std::string reply;
        const char* says;
        // Text the failure must not contain; empty for no such check.
        const char* never;
    };
    // Content-Length counts what follows the blank line: 19 characters of markup and a line end
    // make 21, three bytes before "{}" make 5. The second row fails although its status is 200,
    // and its unprintable bytes are shown escaped.
    for (auto& c : std::vector<Case> {
             { "HTTP/1.1 503 Busy\r\nContent-Length: 21\r\n\r\n<html>portal</html>\r\n", "HTTP 503, body is not JSON, begins \"<html>portal</html>", "" },
             { "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n\xef\xbb\xbf{}", "body is not JSON, begins \"\\xef\\xbb\\xbf{}\"", "" },
             { "HTTP/1.1 500 Oops\r\nContent-Length: 17\r\n\r\n{\"secret\": \"abc\"}", "HTTP 500", "secret" },
         })
    {
        ScriptedServer server (c.reply);
        network::HttpRequest request;
        request.url = server.base() + "/v1/device/poll";
        auto reply = network::HttpClient().perform (request);
        EXPECT_TRUE (reply.failure.contains (c.says)) << reply.failure;
        if (*c.never != 0)
        {
            EXPECT_FALSE (reply.failure.contains (c.never)) << reply.failure;
        }
    }

    network::HttpRequest refused;
    {
        // Lives just long enough to be given a port. After the block nobody listens there, so the
        // connection is refused.
        ScriptedServer closed ("");
        refused.url = closed.base() + "/";
    }
    EXPECT_TRUE (network::HttpClient().perform (refused).failure.startsWith ("connection refused")) << refused.url;

    network::HttpRequest unnamed;
    // The .invalid domain is reserved and never resolves.
    unnamed.url = "http://no-such-host.invalid/";
    EXPECT_TRUE (network::HttpClient().perform (unnamed).failure.startsWith ("name not found"));
}

// The proxy says yes to CONNECT and then the server is not there: that "200" is the
// proxy's, and the request got no reply at all.
TEST (HttpClient, AProxysConnectReplyIsNotTheServers)
{
    ScriptedServer proxy ("HTTP/1.1 200 Connection established\r\nX-Proxy: 1\r\n\r\nnot TLS at all");
    ScopedEnv https ("https_proxy", proxy.base().toRawUTF8());
    ScopedEnv httpsUpper ("HTTPS_PROXY", nullptr);
    ScopedEnv noProxy ("no_proxy", nullptr);
    ScopedEnv noProxyUpper ("NO_PROXY", nullptr);
    network::HttpRequest request;
    request.url = "https://service.invalid/v1/download";
    auto reply = network::HttpClient().perform (request);
    // Shows that the request did go through the proxy. Without this check a plain failure to look
    // up service.invalid would satisfy the expectations below as well.
    EXPECT_NE (proxy.requests().find ("CONNECT service.invalid:443"), std::string::npos) << proxy.requests();
    EXPECT_EQ (reply.status, 0);
    EXPECT_EQ (reply.outcome, Outcome::unreachable);
    EXPECT_FALSE (reply.hasHeader ("X-Proxy"));
}
} // namespace
