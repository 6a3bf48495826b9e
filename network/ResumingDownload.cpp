#include "network/ResumingDownload.h"

#include <chrono>
#include <thread>

#include "core/SupportLog.h"

namespace network
{
namespace
{
/** False when asked to stop during the pause. */
bool pause (int ms, const std::function<bool()>& stopNow)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (juce::jmax (0, ms));
    for (;;)
    {
        if (stopNow())
            return false;
        const auto left = end - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            return true;
        std::this_thread::sleep_for (std::min<std::chrono::steady_clock::duration> (left, std::chrono::milliseconds (stopCheckMs)));
    }
}

bool bodyComplete (const HttpReply& reply, const DownloadSink& sink)
{
    if (sink.expected() > 0)
        return sink.received() == sink.expected();
    return reply.isComplete();
}

juce::String pathOf (const juce::String& url)
{
    auto afterScheme = url.fromFirstOccurrenceOf ("://", false, false);
    return afterScheme.fromFirstOccurrenceOf ("/", true, false).upToFirstOccurrenceOf ("?", false, false);
}
} // namespace

HttpReply downloadResuming (HttpClient& client, const HttpRequest& request, DownloadSink& sink,
                            const std::vector<int>& backoffMs, const std::function<bool()>& shouldStop,
                            const std::function<void (int pauseMs)>& onPause)
{
    auto stopNow = [&]
    { return client.isAborted() || (shouldStop != nullptr && shouldStop()); };
    using Outcome = HttpReply::Outcome;

    auto reply = client.perform (request, &sink);
    if (! sink.started())
        return reply;

    auto whole = [&] (Outcome outcome)
    {
        auto result = sink.head();
        result.outcome = outcome;
        result.failure = reply.failure;
        return result;
    };

    for (size_t attempt = 0;; ++attempt)
    {
        if (reply.outcome == Outcome::aborted || stopNow())
            return whole (Outcome::aborted);
        if (sink.stopReason() != DownloadSink::Stop::none)
            return whole (Outcome::refused);
        const bool partOfThis = reply.status == 200 || reply.status == 206;
        if (partOfThis && bodyComplete (reply, sink) && reply.outcome != Outcome::unsupported)
            return whole (Outcome::complete);
        if (reply.outcome == Outcome::unsupported)
            return whole (Outcome::unsupported);

        const auto validator = sink.validator();
        if (validator.isEmpty() || attempt >= backoffMs.size())
            return whole (Outcome::broken);

        // Where the body came from. The service's own POST (the credential in its body) goes
        // again only as it was first sent; after a redirect that made it a GET, only the GET.
        const auto& head = sink.head();
        auto next = request;
        next.url = head.url;
        if (head.method != request.method)
        {
            next.method = head.method;
            next.body.clear();
            next.headers.clear();
            for (auto& line : request.headers)
                if (! line.trimStart().startsWithIgnoreCase ("Content-"))
                    next.headers.add (line);
        }
        const auto offset = sink.received();
        if (offset > 0)
        {
            next.headers.add ("Range: bytes=" + juce::String (offset) + "-");
            next.headers.add ("If-Range: " + validator);
        }
        core::SupportLog::add ("download of " + pathOf (next.url) + " resumes at byte " + juce::String (offset) + " of "
                               + juce::String (sink.expected()) + " in " + juce::String (backoffMs[attempt]) + " ms (attempt "
                               + juce::String ((int) attempt + 2) + " of " + juce::String ((int) backoffMs.size() + 1) + ")"
                               + (reply.failure.isNotEmpty() ? ": " + reply.failure : juce::String()));
        if (onPause != nullptr)
            onPause (backoffMs[attempt]);
        if (! pause (backoffMs[attempt], stopNow))
            return whole (Outcome::aborted);
        reply = client.perform (next, &sink);
    }
}
} // namespace network
