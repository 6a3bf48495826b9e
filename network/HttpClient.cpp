/*
 * Sends HTTP requests through libcurl and gathers each reply, or streams its body to a sink.
 * perform runs one performOnce per hop and follows redirects itself; every hop gets a new easy
 * handle on the client's one multi handle. During a hop curl calls back into a Transfer, which
 * decides once the headers are in whether to follow, refuse, stream or keep the body, and leaves
 * flags behind. performOnce turns those flags and curl's result into the outcome. Another thread
 * may call abort, which the receiving callbacks and the transfer loop watch for.
 */
#include "network/HttpClient.h"

#include <chrono>
#include <curl/curl.h>
#include <deque>
#include <memory>

#include "core/SupportLog.h"
#include "network/HttpAddress.h"
#include "network/HttpFailure.h"
#include "network/HttpRedirect.h"
#include "network/ReplyHead.h"
#include "platform/SystemProxy.h"
#include "platform/TlsPeer.h"
#include "version/AppVersion.h"

namespace network
{
namespace
{
// Large reads keep a fast local download from spending its time in callbacks.
constexpr long receiveBufferSize = 256 * 1024;
constexpr long stallBytesPerSecond = 100;

struct EasyDeleter
{
    void operator() (CURL* c) const { curl_easy_cleanup (c); }
};
struct ListDeleter
{
    void operator() (curl_slist* l) const { curl_slist_free_all (l); }
};

// A local static is initialised once even when several threads build clients at the same time, so
// curl's global setup runs a single time.
void ensureGlobalInit()
{
    static const bool done = curl_global_init (CURL_GLOBAL_DEFAULT) == CURLE_OK;
    juce::ignoreUnused (done);
}

juce::String userAgent()
{
    return juce::String ("OSKEL-Ruzaviz/") + version::appVersion() + " (" + juce::SystemStats::getOperatingSystemName() + ")";
}
} // namespace

//==============================================================================
struct HttpClient::Transfer
{
    Transfer (const HttpRequest& r, BodySink* s, HttpClient& c, int hops) : request (r), sink (s), client (c), hopsLeft (hops) {}

    const HttpRequest& request;
    BodySink* sink;
    HttpClient& client;
    int hopsLeft;

    HttpReply reply;
    ReplyHeadReader head { reply };
    bool follow = false;
    // While false, the body of a reply that is not followed is kept in reply.body, up to
    // maxBodyBytes.
    bool toSink = false;
    bool tooLarge = false;
    bool refused = false;
    bool unsupported = false;
    bool untrusted = false;
    juce::int64 bytesSeen = 0;
    HttpRequest next;
    void* easy = nullptr;

    /** Decides, once the headers are in, whether this reply is a hop to follow. */
    void onHeadComplete()
    {
        // Marked first: takeBody and performOnce ask isComplete() before calling this, so they do
        // not decide the same reply again.
        head.markComplete();
        if (hasForeignTransferCoding (reply))
        {
            unsupported = true;
            return;
        }
        follow = followsRedirect (request, reply, hopsLeft, next);
        if (! follow && sink != nullptr)
            toSink = sink->accepts (reply);
    }

    // Connected, request not yet sent: nothing (a credential least of all) goes to a TLS
    // peer the system does not vouch for.
    static int onConnected (void* user, char*, char*, int, int)
    {
        auto& t = *static_cast<Transfer*> (user);
        if (! isHttpAddress (t.request.url))
            return CURL_PREREQFUNC_ABORT;
        if (! isHttpsAddress (t.request.url))
            return CURL_PREREQFUNC_OK;
        if (platform::tlsPeerIsTrusted (t.easy, hostOf (t.request.url)))
            return CURL_PREREQFUNC_OK;
        // The abort alone would reach performOnce as a general callback error; the flag keeps the
        // cause.
        t.untrusted = true;
        return CURL_PREREQFUNC_ABORT;
    }

    /** What both of curl's receiving callbacks do first: stop once aborted and count the
        bytes for the crawl's end; then `take` has them, and its false ends the transfer. */
    static size_t receive (void* user, char* data, size_t n, bool (Transfer::*take) (char*, size_t))
    {
        auto& t = *static_cast<Transfer*> (user);
        if (t.client.isAborted())
            return 0;
        t.bytesSeen += (juce::int64) n;
        // Curl takes any count other than n as a write error and ends the transfer.
        return (t.*take) (data, n) ? n : 0;
    }

    static size_t onHeader (char* data, size_t size, size_t count, void* user)
    {
        return receive (user, data, size * count, &Transfer::takeHeaderLine);
    }

    static size_t onBody (char* data, size_t size, size_t count, void* user)
    {
        return receive (user, data, size * count, &Transfer::takeBody);
    }

    bool takeHeaderLine (char* data, size_t n)
    {
        if (! head.take (juce::String::fromUTF8 (data, (int) n).trimCharactersAtEnd ("\r\n")))
            return true;
        onHeadComplete();
        // A redirect or a reply the sink turned down goes on past its headers; takeBody deals with
        // its body.
        return ! unsupported;
    }

    bool takeBody (char* data, size_t n)
    {
        // Body bytes prove that the headers are over, even if no line said so.
        if (! head.isComplete())
            onHeadComplete();
        if (unsupported)
            return false;
        if (follow)
            return false; // a hop's own body is of no interest, however long it is
        if (toSink)
        {
            if (sink->write (data, n))
                return true;
            refused = true;
            return false;
        }
        // Checked before appending, so the kept body never grows past the limit.
        if (reply.body.size() + n > request.maxBodyBytes)
        {
            tooLarge = true;
            return false;
        }
        reply.body.append (data, n);
        return true;
    }
};

//==============================================================================
HttpClient::HttpClient()
{
    ensureGlobalInit();
    multi = curl_multi_init();
}

HttpClient::~HttpClient()
{
    if (multi != nullptr)
        curl_multi_cleanup (static_cast<CURLM*> (multi));
}

void HttpClient::abort()
{
    // Set before the wake-up, so that a loop roused from curl_multi_poll finds it; the wake-up
    // itself is a curl multi call that is allowed from another thread.
    aborted = true;
    if (multi != nullptr)
        curl_multi_wakeup (static_cast<CURLM*> (multi));
}

HttpReply HttpClient::perform (const HttpRequest& request, BodySink* sink)
{
    auto current = request;
    // With maxRedirects 5 the first request carries 5 and the one after two hops carries 3; the
    // loop has no condition of its own and ends when performOnce reports no hop.
    for (int hopsLeft = request.maxRedirects;; --hopsLeft)
    {
        bool followed = false;
        HttpRequest next;
        auto reply = performOnce (current, sink, hopsLeft, followed, next);
        core::SupportLog::request (current.method.toRawUTF8(), current.url, reply.status);
        if (! followed)
        {
            if (reply.failure.isEmpty() && reply.outcome == HttpReply::Outcome::complete
                && (reply.status < 200 || reply.status >= 300))
                reply.failure = "HTTP " + juce::String (reply.status);
            if (auto opening = bodyOpening (reply.body); opening.isNotEmpty())
                reply.failure << (reply.failure.isEmpty() ? "" : ", ") << opening;
            if (reply.failure.isNotEmpty())
                core::SupportLog::add ("request failed: " + reply.failure);
            return reply;
        }
        current = std::move (next);
    }
}

HttpReply HttpClient::performOnce (const HttpRequest& request, BodySink* sink, int hopsLeft, bool& followed,
                                   HttpRequest& next)
{
    Transfer t { request, sink, *this, hopsLeft };
    t.reply.url = request.url;
    t.reply.method = request.method;
    if (isAborted())
    {
        t.reply.outcome = HttpReply::Outcome::aborted;
        return std::move (t.reply);
    }
    if (multi == nullptr || ! isHttpAddress (request.url))
        return std::move (t.reply);

    // Before the handle, so that it outlives it.
    char errorText[CURL_ERROR_SIZE] = {};
    std::unique_ptr<CURL, EasyDeleter> easy (curl_easy_init());
    if (easy == nullptr)
        return std::move (t.reply);
    auto* e = easy.get();

    std::unique_ptr<curl_slist, ListDeleter> lines;
    auto addLine = [&lines] (const char* text)
    {
        // curl_slist_append returns the list's head, or null with the old list untouched. The old
        // pointer is let go only on success, and before the reset, which would otherwise free the
        // list just grown.
        if (auto* grown = curl_slist_append (lines.get(), text))
        {
            lines.release();
            lines.reset (grown);
        }
    };
    for (auto& line : request.headers)
        addLine (line.toRawUTF8());
    // A body is sent at once; waiting for "100 Continue" only delays it.
    addLine ("Expect:");

    const auto agent = userAgent();
    // Rounded up to whole seconds, as curl counts them: 2500 ms gives 3. At least 1, since 0 would
    // switch the stall check off.
    const long stallSeconds = juce::jmax (1L, ((long) request.connectTimeoutMs + 999) / 1000);
    curl_easy_setopt (e, CURLOPT_URL, request.url.toRawUTF8());
    curl_easy_setopt (e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt (e, CURLOPT_NOSIGNAL, 1L);
    // Left to perform, so that each hop passes through followsRedirect and is checked against its
    // own address.
    curl_easy_setopt (e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt (e, CURLOPT_CONNECTTIMEOUT_MS, (long) juce::jmax (1, request.connectTimeoutMs));
    curl_easy_setopt (e, CURLOPT_LOW_SPEED_LIMIT, stallBytesPerSecond);
    curl_easy_setopt (e, CURLOPT_LOW_SPEED_TIME, stallSeconds);
    curl_easy_setopt (e, CURLOPT_BUFFERSIZE, receiveBufferSize);
    curl_easy_setopt (e, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt (e, CURLOPT_USERAGENT, agent.toRawUTF8());
    // A proxy's answer to CONNECT is not the server's reply: its "200" must never stand for
    // a request that was then refused at TLS.
    curl_easy_setopt (e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // Curl keeps the pointer and does not copy the list, so lines must live until the transfer is
    // over.
    curl_easy_setopt (e, CURLOPT_HTTPHEADER, lines.get());
    curl_easy_setopt (e, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    curl_easy_setopt (e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt (e, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    curl_easy_setopt (e, CURLOPT_WRITEDATA, &t);
    t.easy = e;
    curl_easy_setopt (e, CURLOPT_PREREQFUNCTION, &Transfer::onConnected);
    curl_easy_setopt (e, CURLOPT_PREREQDATA, &t);

    // libcurl reads only the proxy variables; where the system keeps its own setting,
    // requests follow that as the system's own clients do.
    const auto scheme = request.url.upToFirstOccurrenceOf (":", false, false).toLowerCase();
    const auto proxy = platform::systemProxy (scheme).toStdString();
    const auto bypass = platform::systemProxyBypass().toStdString();
    // With no system setting the option is left alone, and curl's own proxy variables still apply.
    if (! proxy.empty())
    {
        curl_easy_setopt (e, CURLOPT_PROXY, proxy.c_str());
        if (! bypass.empty())
            curl_easy_setopt (e, CURLOPT_NOPROXY, bypass.c_str());
    }

    if (request.method == "HEAD")
        curl_easy_setopt (e, CURLOPT_NOBODY, 1L);
    else if (request.method == "POST" || ! request.body.empty())
    {
        // The size is given, so the body may hold zero bytes and an empty POST sends a length of
        // 0. Curl does not copy the body, which must stay unchanged until the transfer ends.
        curl_easy_setopt (e, CURLOPT_POST, 1L);
        curl_easy_setopt (e, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t) request.body.size());
        curl_easy_setopt (e, CURLOPT_POSTFIELDS, request.body.data());
        // Another method with a body, such as PUT, travels as a POST with its own name put in.
        if (request.method != "POST")
            curl_easy_setopt (e, CURLOPT_CUSTOMREQUEST, request.method.toRawUTF8());
    }
    else if (request.method != "GET")
        curl_easy_setopt (e, CURLOPT_CUSTOMREQUEST, request.method.toRawUTF8());

    auto* m = static_cast<CURLM*> (multi);
    CURLcode result = CURLE_ABORTED_BY_CALLBACK;
    if (curl_multi_add_handle (m, e) != CURLM_OK)
        return std::move (t.reply);

    // (time, bytes seen) now and then: the crawl's end looks at the average since the
    // last sample at least a window old.
    using Clock = std::chrono::steady_clock;
    const auto windowMs = juce::jmax (1, request.crawlWindowMs);
    // A window of 15000 ms is sampled every 500 ms; the limits are 10 ms and 1 s.
    const auto sampleEvery = std::chrono::milliseconds (juce::jlimit (10, 1000, windowMs / 30));
    std::deque<std::pair<Clock::time_point, juce::int64>> samples { { Clock::now(), 0 } };
    bool crawled = false;
    for (int running = 1; running != 0 && ! isAborted();)
    {
        if (curl_multi_perform (m, &running) != CURLM_OK)
            break;
        if (running == 0)
            break;
        curl_multi_poll (m, nullptr, 0, pollIntervalMs, nullptr);

        const auto now = Clock::now();
        if (now - samples.back().first >= sampleEvery)
            samples.emplace_back (now, t.bytesSeen);
        const auto window = std::chrono::milliseconds (windowMs);
        // Drops the front while the next sample is a full window old too, so the front is the
        // youngest one old enough and the queue stays short.
        while (samples.size() > 1 && samples[1].first <= now - window)
            samples.pop_front();
        const auto span = std::chrono::duration_cast<std::chrono::milliseconds> (now - samples.front().first).count();
        // Multiplied out to avoid rounding: at a floor of 1000 bytes a second over 10200 ms, 8000
        // bytes give 8000000 < 10200000 and end the transfer. Until a full window has passed
        // nothing is judged, and a floor of 0 turns this off.
        if (request.crawlFloorBytesPerSecond > 0 && span >= windowMs
            && (t.bytesSeen - samples.front().second) * 1000 < (juce::int64) request.crawlFloorBytesPerSecond * span)
        {
            crawled = true;
            break;
        }
    }
    int queued = 0;
    // Read before the handle is removed, since its message does not outlive the removal.
    while (auto* msg = curl_multi_info_read (m, &queued))
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == e)
            result = msg->data.result;
    curl_multi_remove_handle (m, e);

    using Outcome = HttpReply::Outcome;
    // The loop was left by choice, so curl has no result of its own.
    if (crawled)
        result = CURLE_OPERATION_TIMEDOUT;
    // The order matters: an abort wins over all else, and the flags come before curl's result
    // because a callback that stopped the transfer also made curl report an error.
    if (isAborted())
        t.reply.outcome = Outcome::aborted;
    else if (t.unsupported)
    {
        t.reply.outcome = Outcome::unsupported;
        t.reply.failure = "transfer coding refused: " + t.reply.header ("Transfer-Encoding");
    }
    else if (t.follow)
    {
        followed = true;
        next = std::move (t.next);
    }
    else if (t.tooLarge)
        t.reply.outcome = Outcome::tooLarge;
    else if (t.refused)
        t.reply.outcome = Outcome::refused;
    else if (result == CURLE_OK && t.reply.status != 0)
    {
        // A transfer can end without a body or a finished header block; the decision is then made
        // here.
        if (! t.head.isComplete())
            t.onHeadComplete();
        t.reply.outcome = Outcome::complete;
        // Only the call just above can have set this; a redirect found earlier took the branch
        // before.
        if (t.follow)
        {
            followed = true;
            next = std::move (t.next);
        }
    }
    else
    {
        // With no status read, the server was never heard from; with one, the reply broke off part
        // way.
        t.reply.outcome = t.reply.status != 0 ? Outcome::broken : Outcome::unreachable;
        t.reply.crawled = crawled;
        // A system without a trust store vouches for no server: to the person that is the
        // same untrusted certificate, and saying so beats a bare "couldn't reach".
        t.reply.untrustedPeer = t.untrusted || result == CURLE_PEER_FAILED_VERIFICATION || result == CURLE_SSL_CACERT_BADFILE;
        t.reply.failure = describeTransferFailure (result, errorText, t.untrusted, crawled, request.crawlFloorBytesPerSecond, windowMs);
    }
    return std::move (t.reply);
}
} // namespace network
