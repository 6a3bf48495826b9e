#pragma once

#include <atomic>

#include "network/HttpMessage.h"

namespace network
{
/** Runs HTTP exchanges on libcurl, one at a time, on the calling thread.

    Every header of a reply is kept, a body kept in memory has a cap, and redirects are
    followed here rather than inside curl so that what a hop re-sends is our decision.
    `perform` is called on one thread at a time; `abort` from any thread. */
class HttpClient
{
public:
    HttpClient();
    ~HttpClient();

    /** Blocks until the exchange ends. With a sink, the final reply's body goes to it
        when it accepts that reply. */
    HttpReply perform (const HttpRequest& request, BodySink* sink = nullptr);

    /** Any thread. Ends the exchange in flight within a poll interval and makes every later
        `perform` end at once, as `Outcome::aborted`. */
    void abort();
    bool isAborted() const { return aborted.load(); }

    /** How long one wait for the network lasts before the abort flag is looked at again,
        even if no wake-up reached it. */
    static constexpr int pollIntervalMs = 50;

private:
    struct Transfer;
    HttpReply performOnce (const HttpRequest& request, BodySink* sink, int hopsLeft, bool& followed,
                           HttpRequest& next);

    std::atomic<bool> aborted { false };
    // Made once and kept, so that `abort` can wake it from any thread and connections are reused.
    void* multi = nullptr;

    HttpClient (const HttpClient&) = delete;
    HttpClient& operator= (const HttpClient&) = delete;
};
} // namespace network
