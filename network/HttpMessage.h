#pragma once

#include <juce_core/juce_core.h>
#include <string>
#include <utility>
#include <vector>

namespace network
{
/** The most any reply read into memory may hold; every JSON reply is read this way. */
constexpr size_t jsonReplyCap = 1024 * 1024;

/** A transfer whose average over the last `crawlWindowMs` stays below
    `crawlFloorBytesPerSecond` ends as `HttpReply::Outcome::broken`: at that pace a package
    would take hours, and a download that ends can be continued where a crawl cannot. */
constexpr int crawlWindowMs = 60 * 1000;
constexpr int crawlFloorBytesPerSecond = 10 * 1000;

/** One HTTP exchange as the caller describes it. Only "http" and "https" addresses are
    sent; anything else ends as `HttpReply::Outcome::unreachable` without a connection. */
struct HttpRequest
{
    juce::String method { "GET" };
    juce::String url;
    /** Extra request lines, "Name: value" each. */
    juce::StringArray headers;
    std::string body;

    /** The connection must be up within this time, and a reply that delivers less than
        100 bytes per second for as long ends the exchange. */
    int connectTimeoutMs = 15000;
    /** 301, 302 and 303 become a GET without body or body headers; 307 and 308 keep the
        method, and their body goes only to the same scheme, host and port. */
    int maxRedirects = 5;
    /** A body kept in memory that grows beyond this ends as `Outcome::tooLarge`. */
    size_t maxBodyBytes = jsonReplyCap;
    /** The crawl's end, see `crawlWindowMs`; tests make the window short. */
    int crawlWindowMs = network::crawlWindowMs;
    int crawlFloorBytesPerSecond = network::crawlFloorBytesPerSecond;
};

struct HttpReply
{
    enum class Outcome
    {
        complete,    // the whole reply arrived
        unreachable, // no reply: no connection, no status line, time-out before one
        broken,      // a reply started and then the connection failed or stalled
        tooLarge,    // a body kept in memory went past its cap
        refused,     // the body's receiver stopped the transfer
        aborted,     // `HttpClient::abort` was called
        unsupported  // a transfer coding other than chunked: its body is never taken
    };

    Outcome outcome = Outcome::unreachable;
    /** 0 while no status line has arrived. */
    int status = 0;
    /** Every header line of the final reply, in the order received. */
    std::vector<std::pair<juce::String, juce::String>> headers;
    /** The body, unless a `BodySink` took it. */
    std::string body;
    /** The address that gave this reply, after redirects, and the method it was asked with. */
    juce::String url;
    juce::String method;
    /** Why the exchange did not end in a usable reply, in words for the support log (the
        network's refusal, the status and the first bytes of a body that is not JSON);
        empty when it did. Never holds what was sent. */
    juce::String failure;
    /** The transfer, or the download it was part of, ended because it went under the crawl's
        floor (see `crawlWindowMs`). */
    bool crawled = false;
    /** The connection was refused because the TLS peer's certificate is not trusted. */
    bool untrustedPeer = false;

    bool isComplete() const { return outcome == Outcome::complete; }
    bool hasHeader (const juce::String& name) const;
    /** The first header of that name, compared without regard to case; empty when absent. */
    juce::String header (const juce::String& name) const;
};

/** Receives a reply's body instead of memory. Both members are called on the thread
    that runs `HttpClient::perform`. */
class BodySink
{
public:
    virtual ~BodySink() = default;
    /** Once per reply, when its headers are complete (redirects that are followed never
        get here); false leaves this reply's body in memory, under the request's cap. */
    virtual bool accepts (const HttpReply& head) = 0;
    /** False stops the transfer at once; the reply then ends as `Outcome::refused`. */
    virtual bool write (const char* data, size_t size) = 0;
};

/** A header's number as lengths are read: leading blanks, an optional sign, digits up to
    the first other character; no digits gives 0, and numbers beyond 64 bits are clamped. */
juce::int64 parseLength (const juce::String& text);
} // namespace network
