#include "network/HttpClient.h"

#include <curl/curl.h>
#include <memory>

#include "core/SupportLog.h"
#include "platform/SystemProxy.h"
#include "platform/TlsPeer.h"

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
    HttpRequest next;
    void* easy = nullptr;

    /** Decides, once the headers are in, whether this reply is a hop to follow. */
    void onHeadComplete()
    {
        headComplete = true;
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
        return platform::tlsPeerIsTrusted (t.easy, host) ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
    }

    static size_t onHeader (char* data, size_t size, size_t count, void* user)
    {
        auto& t = *static_cast<Transfer*> (user);
        const auto n = size * count;
        if (t.client.isAborted())
            return 0;
        auto line = juce::String::fromUTF8 (data, (int) n).trimCharactersAtEnd ("\r\n");

        if (line.startsWith ("HTTP/"))
        {
            // A new status line: an interim reply (100, 103) came first, or this is the real one.
            t.reply.headers.clear();
            t.reply.status = line.fromFirstOccurrenceOf (" ", false, false).trimStart().getIntValue();
            t.headComplete = false;
        }
        else if (line.isEmpty())
        {
            if (t.reply.status >= 200 && ! t.headComplete)
                t.onHeadComplete();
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
        if (! t.headComplete)
            t.onHeadComplete();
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
        SupportLog::request (current.method.toRawUTF8(), current.url, reply.status);
        if (! followed)
            return reply;
        current = std::move (next);
    }
}

HttpReply HttpClient::performOnce (const HttpRequest& request, BodySink* sink, int hopsLeft, bool& followed,
                                   HttpRequest& next)
{
    Transfer t { request, sink, *this, hopsLeft };
    t.reply.url = request.url;
    if (isAborted())
    {
        t.reply.outcome = HttpReply::Outcome::aborted;
        return std::move (t.reply);
    }
    if (multi == nullptr || parseUrl (request.url) == nullptr)
        return std::move (t.reply);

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

    const long stallSeconds = juce::jmax (1L, ((long) request.connectTimeoutMs + 999) / 1000);
    curl_easy_setopt (e, CURLOPT_URL, request.url.toRawUTF8());
    curl_easy_setopt (e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt (e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt (e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt (e, CURLOPT_CONNECTTIMEOUT_MS, (long) juce::jmax (1, request.connectTimeoutMs));
    curl_easy_setopt (e, CURLOPT_LOW_SPEED_LIMIT, stallBytesPerSecond);
    curl_easy_setopt (e, CURLOPT_LOW_SPEED_TIME, stallSeconds);
    curl_easy_setopt (e, CURLOPT_BUFFERSIZE, receiveBufferSize);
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

    for (int running = 1; running != 0 && ! isAborted();)
    {
        if (curl_multi_perform (m, &running) != CURLM_OK)
            break;
        if (running != 0)
            curl_multi_poll (m, nullptr, 0, pollIntervalMs, nullptr);
    }
    int queued = 0;
    while (auto* msg = curl_multi_info_read (m, &queued))
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == e)
            result = msg->data.result;
    curl_multi_remove_handle (m, e);

    using Outcome = HttpReply::Outcome;
    if (isAborted())
        t.reply.outcome = Outcome::aborted;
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
        t.reply.outcome = t.reply.status != 0 ? Outcome::broken : Outcome::unreachable;
    return std::move (t.reply);
}
} // namespace network
