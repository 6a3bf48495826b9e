#include "network/HttpClient.h"

#include <algorithm>
#include <chrono>
#include <curl/curl.h>
#include <deque>
#include <initializer_list>
#include <memory>

#include "core/SupportLog.h"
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
struct UrlDeleter
{
    void operator() (CURLU* u) const { curl_url_cleanup (u); }
};

void ensureGlobalInit()
{
    static const bool done = curl_global_init (CURL_GLOBAL_DEFAULT) == CURLE_OK;
    juce::ignoreUnused (done);
}

juce::String urlPart (CURLU* u, CURLUPart part, unsigned int flags = 0)
{
    char* text = nullptr;
    if (curl_url_get (u, part, &text, flags) != CURLUE_OK || text == nullptr)
        return {};
    auto result = juce::String::fromUTF8 (text);
    curl_free (text);
    return result;
}

std::unique_ptr<CURLU, UrlDeleter> parseUrl (const juce::String& address)
{
    std::unique_ptr<CURLU, UrlDeleter> u (curl_url());
    if (u == nullptr || curl_url_set (u.get(), CURLUPART_URL, address.toRawUTF8(), 0) != CURLUE_OK)
        return {};
    auto scheme = urlPart (u.get(), CURLUPART_SCHEME).toLowerCase();
    if (scheme != "http" && scheme != "https")
        return {};
    return u;
}

juce::String origin (CURLU* u)
{
    return urlPart (u, CURLUPART_SCHEME).toLowerCase() + "://" + urlPart (u, CURLUPART_HOST).toLowerCase() + ":"
           + urlPart (u, CURLUPART_PORT, CURLU_DEFAULT_PORT);
}

bool isBodyHeader (const juce::String& line)
{
    return line.trimStart().startsWithIgnoreCase ("Content-");
}

/** True when a "Transfer-Encoding" names anything but chunked: a gzip transfer coding would
    make the client inflate a body that nothing bounds but the disk. */
bool hasForeignTransferCoding (const HttpReply& reply)
{
    for (auto& h : reply.headers)
    {
        if (! h.first.equalsIgnoreCase ("Transfer-Encoding"))
            continue;
        for (auto coding : juce::StringArray::fromTokens (h.second, ",", ""))
        {
            coding = coding.trim();
            if (coding.isNotEmpty() && ! coding.equalsIgnoreCase ("chunked"))
                return true;
        }
    }
    return false;
}

/** The start of a body that is not JSON, for the support log: a proxy's page, a portal's
    form, a byte-order mark. A JSON body is never shown: it may carry the account record. */
juce::String bodyOpening (const std::string& body)
{
    size_t i = 0;
    while (i < body.size() && (body[i] == ' ' || body[i] == '\t' || body[i] == '\r' || body[i] == '\n'))
        ++i;
    if (body.empty() || (i < body.size() && (body[i] == '{' || body[i] == '[')))
        return {};
    constexpr size_t shown = 24;
    juce::String text;
    for (size_t k = 0; k < body.size() && k < shown; ++k)
    {
        const auto c = (unsigned char) body[k];
        if (c >= 0x20 && c < 0x7f && c != '\\')
            text << (char) c;
        else
            text << "\\x" << juce::String::toHexString ((int) c).paddedLeft ('0', 2);
    }
    return "body is not JSON, begins \"" + text + "\"";
}

juce::String userAgent()
{
    return juce::String ("OSKEL-Ruzaviz/") + version::appVersion() + " (" + juce::SystemStats::getOperatingSystemName() + ")";
}

juce::String describe (CURLcode result, const char* detail, bool untrusted, bool crawled, int floor, int windowMs)
{
    if (untrusted)
        return "TLS peer not trusted by the system";
    if (crawled)
        return "too slow: under " + juce::String (floor) + " bytes/s over " + juce::String (windowMs / 1000.0, 1) + " s";
    auto is = [result] (std::initializer_list<CURLcode> codes)
    { return std::find (codes.begin(), codes.end(), result) != codes.end(); };
    juce::String words;
    if (is ({ CURLE_COULDNT_RESOLVE_HOST, CURLE_COULDNT_RESOLVE_PROXY }))
        words = "name not found";
    else if (is ({ CURLE_COULDNT_CONNECT }))
        words = "connection refused";
    else if (is ({ CURLE_OPERATION_TIMEDOUT }))
        words = "timed out";
    else if (is ({ CURLE_PEER_FAILED_VERIFICATION, CURLE_SSL_CONNECT_ERROR, CURLE_SSL_CERTPROBLEM, CURLE_SSL_CIPHER,
                   CURLE_SSL_CACERT_BADFILE, CURLE_SSL_ISSUER_ERROR, CURLE_SSL_PINNEDPUBKEYNOTMATCH,
                   CURLE_SSL_INVALIDCERTSTATUS, CURLE_SSL_CRL_BADFILE }))
        words = "TLS refused";
    else if (is ({ CURLE_GOT_NOTHING, CURLE_PARTIAL_FILE, CURLE_RECV_ERROR, CURLE_SEND_ERROR }))
        words = "connection closed";
    else
        words = "network error " + juce::String ((int) result);
    if (detail != nullptr && *detail != 0)
        words << ": " << juce::String::fromUTF8 (detail).trim();
    return words;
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
    bool headComplete = false;
    bool follow = false;
    bool toSink = false;
    bool tooLarge = false;
    bool refused = false;
    bool unsupported = false;
    bool untrusted = false;
    // Where a status line may come: first, and again after an interim reply. A line that
    // begins with "HTTP/" anywhere else is a header like any other.
    bool expectStatusLine = true;
    juce::int64 bytesSeen = 0;
    HttpRequest next;
    void* easy = nullptr;

    /** Decides, once the headers are in, whether this reply is a hop to follow. */
    void onHeadComplete()
    {
        headComplete = true;
        if (hasForeignTransferCoding (reply))
        {
            unsupported = true;
            return;
        }
        const int s = reply.status;
        const bool redirect = s == 301 || s == 302 || s == 303 || s == 307 || s == 308;
        const auto location = reply.header ("Location").trim();
        if (redirect && location.isNotEmpty() && hopsLeft > 0)
        {
            auto here = parseUrl (reply.url);
            if (here != nullptr && curl_url_set (here.get(), CURLUPART_URL, location.toRawUTF8(), 0) == CURLUE_OK)
            {
                auto target = urlPart (here.get(), CURLUPART_URL);
                auto there = parseUrl (target);
                auto from = parseUrl (reply.url);
                if (there != nullptr && from != nullptr)
                {
                    next = request;
                    next.url = target;
                    if (s == 301 || s == 302 || s == 303)
                    {
                        if (request.method != "HEAD")
                            next.method = "GET";
                        next.body.clear();
                        next.headers.clear();
                        for (auto& line : request.headers)
                            if (! isBodyHeader (line))
                                next.headers.add (line);
                        follow = true;
                    }
                    else
                    {
                        // The body carries the account credential: it never goes to another origin.
                        follow = request.body.empty() || origin (from.get()) == origin (there.get());
                    }
                }
            }
        }
        if (! follow && sink != nullptr)
            toSink = sink->accepts (reply);
    }

    // Connected, request not yet sent: nothing (a credential least of all) goes to a TLS
    // peer the system does not vouch for.
    static int onConnected (void* user, char*, char*, int, int)
    {
        auto& t = *static_cast<Transfer*> (user);
        auto u = parseUrl (t.request.url);
        if (u == nullptr)
            return CURL_PREREQFUNC_ABORT;
        if (urlPart (u.get(), CURLUPART_SCHEME).toLowerCase() != "https")
            return CURL_PREREQFUNC_OK;
        const auto host = urlPart (u.get(), CURLUPART_HOST).trimCharactersAtStart ("[").trimCharactersAtEnd ("]");
        if (platform::tlsPeerIsTrusted (t.easy, host))
            return CURL_PREREQFUNC_OK;
        t.untrusted = true;
        return CURL_PREREQFUNC_ABORT;
    }

    static size_t onHeader (char* data, size_t size, size_t count, void* user)
    {
        auto& t = *static_cast<Transfer*> (user);
        const auto n = size * count;
        if (t.client.isAborted())
            return 0;
        t.bytesSeen += (juce::int64) n;
        auto line = juce::String::fromUTF8 (data, (int) n).trimCharactersAtEnd ("\r\n");

        if (t.expectStatusLine)
        {
            if (line.startsWith ("HTTP/"))
            {
                t.reply.headers.clear();
                t.reply.status = line.fromFirstOccurrenceOf (" ", false, false).trimStart().getIntValue();
                t.headComplete = false;
                t.expectStatusLine = false;
            }
        }
        else if (t.headComplete)
        {
            // Trailers of a chunked body: they come after the decision about the reply.
        }
        else if (line.isEmpty())
        {
            if (t.reply.status >= 100 && t.reply.status < 200)
                t.expectStatusLine = true;
            else
            {
                t.onHeadComplete();
                if (t.unsupported)
                    return 0;
            }
        }
        else if ((line[0] == ' ' || line[0] == '\t') && ! t.reply.headers.empty())
        {
            auto& last = t.reply.headers.back().second;
            last = (last + " " + line.trim()).trim();
        }
        else if (line.containsChar (':'))
        {
            t.reply.headers.emplace_back (line.upToFirstOccurrenceOf (":", false, false).trim(),
                                          line.fromFirstOccurrenceOf (":", false, false).trim());
        }
        return n;
    }

    static size_t onBody (char* data, size_t size, size_t count, void* user)
    {
        auto& t = *static_cast<Transfer*> (user);
        const auto n = size * count;
        if (t.client.isAborted())
            return 0;
        t.bytesSeen += (juce::int64) n;
        if (! t.headComplete)
            t.onHeadComplete();
        if (t.unsupported)
            return 0;
        if (t.follow)
            return 0; // a hop's own body is of no interest, however long it is
        if (t.toSink)
        {
            if (t.sink->write (data, n))
                return n;
            t.refused = true;
            return 0;
        }
        if (t.reply.body.size() + n > t.request.maxBodyBytes)
        {
            t.tooLarge = true;
            return 0;
        }
        t.reply.body.append (data, n);
        return n;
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
    aborted = true;
    if (multi != nullptr)
        curl_multi_wakeup (static_cast<CURLM*> (multi));
}

HttpReply HttpClient::perform (const HttpRequest& request, BodySink* sink)
{
    auto current = request;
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
    if (multi == nullptr || parseUrl (request.url) == nullptr)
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
    const long stallSeconds = juce::jmax (1L, ((long) request.connectTimeoutMs + 999) / 1000);
    curl_easy_setopt (e, CURLOPT_URL, request.url.toRawUTF8());
    curl_easy_setopt (e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt (e, CURLOPT_NOSIGNAL, 1L);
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
        curl_easy_setopt (e, CURLOPT_POST, 1L);
        curl_easy_setopt (e, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t) request.body.size());
        curl_easy_setopt (e, CURLOPT_POSTFIELDS, request.body.data());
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
        while (samples.size() > 1 && samples[1].first <= now - window)
            samples.pop_front();
        const auto span = std::chrono::duration_cast<std::chrono::milliseconds> (now - samples.front().first).count();
        if (request.crawlFloorBytesPerSecond > 0 && span >= windowMs
            && (t.bytesSeen - samples.front().second) * 1000 < (juce::int64) request.crawlFloorBytesPerSecond * span)
        {
            crawled = true;
            break;
        }
    }
    int queued = 0;
    while (auto* msg = curl_multi_info_read (m, &queued))
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == e)
            result = msg->data.result;
    curl_multi_remove_handle (m, e);

    using Outcome = HttpReply::Outcome;
    if (crawled)
        result = CURLE_OPERATION_TIMEDOUT;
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
        if (! t.headComplete)
            t.onHeadComplete();
        t.reply.outcome = Outcome::complete;
        if (t.follow)
        {
            followed = true;
            next = std::move (t.next);
        }
    }
    else
    {
        t.reply.outcome = t.reply.status != 0 ? Outcome::broken : Outcome::unreachable;
        t.reply.failure = describe (result, errorText, t.untrusted, crawled, request.crawlFloorBytesPerSecond, windowMs);
    }
    return std::move (t.reply);
}
} // namespace network
