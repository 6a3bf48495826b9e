#include "network/ResumingDownload.h"

#include <chrono>
#include <deque>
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
        // Asked before the clock is read, so even a pause of 0 ms notices a stop.
        if (stopNow())
            return false;
        const auto left = end - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            return true;
        // Sleeps in slices so that a stop is seen soon; the last slice shrinks to the time left.
        std::this_thread::sleep_for (std::min<std::chrono::steady_clock::duration> (left, std::chrono::milliseconds (stopCheckMs)));
    }
}

bool bodyComplete (const HttpReply& reply, const DownloadSink& sink)
{
    // A known length decides alone: 700 of 1000 bytes is short even if the reply calls itself
    // complete.
    if (sink.expected() > 0)
        return sink.received() == sink.expected();
    return reply.isComplete();
}

/** The sink of every attempt of one download, counting what the whole job receives, over
    its attempts and the pauses between them: a job that delivers less than the crawl's
    floor over the last window ends, however its transfers are cut. */
class PacedSink : public BodySink
{
public:
    using Clock = std::chrono::steady_clock;

    PacedSink (DownloadSink& target, const HttpRequest& request)
        : sink (target), windowMs (juce::jmax (1, request.crawlWindowMs)), floor (request.crawlFloorBytesPerSecond)
    {
        samples.emplace_back (Clock::now(), 0);
    }

    bool accepts (const HttpReply& head) override { return sink.accepts (head); }

    bool write (const char* data, size_t size) override
    {
        if (! sink.write (data, size))
            return false;
        delivered += (juce::int64) size;
        const auto now = Clock::now();
        // One sample per slice of the window: a fast download writes thousands of blocks.
        if (now - samples.back().first >= std::chrono::milliseconds (juce::jlimit (10, 1000, windowMs / 60)))
            samples.emplace_back (now, delivered);
        else
            samples.back().second = delivered;
        return ! crawling();
    }

    /** True once the job has run for a whole window and got less than the floor over it. */
    bool crawling()
    {
        if (floor <= 0)
            return false;
        const auto now = Clock::now();
        const auto window = std::chrono::milliseconds (windowMs);
        while (samples.size() > 1 && samples[1].first <= now - window)
            samples.pop_front();
        const auto span = std::chrono::duration_cast<std::chrono::milliseconds> (now - samples.front().first).count();
        if (span < windowMs || (delivered - samples.front().second) * 1000 >= (juce::int64) floor * span)
            return false;
        crawled = true;
        return true;
    }

    bool hasCrawled() const { return crawled; }

private:
    DownloadSink& sink;
    const int windowMs, floor;
    juce::int64 delivered = 0;
    std::deque<std::pair<Clock::time_point, juce::int64>> samples;
    bool crawled = false;
};

// Drops the host and the query, so the log shows only the path: "host/a/b?k=1" after the scheme
// gives "/a/b".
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

    PacedSink paced (sink, request);
    auto reply = client.perform (request, &paced);
    if (! sink.started())
        return reply;

    auto whole = [&] (Outcome outcome)
    {
        auto result = sink.head();
        result.outcome = outcome;
        result.failure = reply.failure;
        result.crawled = reply.crawled;
        return result;
    };
    auto tooSlow = [&]
    {
        core::SupportLog::add ("download of " + pathOf (sink.head().url) + " ends: under " + juce::String (request.crawlFloorBytesPerSecond)
                               + " bytes/s over the last " + juce::String (request.crawlWindowMs / 1000.0, 1) + " s of the job");
        auto result = whole (Outcome::broken);
        result.crawled = true;
        return result;
    };
    bool freshTried = false;

    for (size_t attempt = 0;; ++attempt)
    {
        if (reply.outcome == Outcome::aborted || stopNow())
            return whole (Outcome::aborted);
        const bool partOfThis = reply.status == 200 || reply.status == 206;
        if (partOfThis && bodyComplete (reply, sink) && reply.outcome != Outcome::unsupported && sink.stopReason() == DownloadSink::Stop::none)
            return whole (Outcome::complete);
        if (paced.hasCrawled() || reply.crawled || paced.crawling())
            return tooSlow();
        if (sink.stopReason() != DownloadSink::Stop::none)
            return whole (Outcome::refused);
        if (reply.outcome == Outcome::unsupported)
            return whole (Outcome::unsupported);

        // Without a validator a range could mix two files: the one continuation is a fresh
        // request for the whole, which the sink takes as a start over.
        const auto validator = sink.validator();
        const bool fresh = validator.isEmpty();
        if ((fresh && freshTried) || attempt >= backoffMs.size())
            return whole (Outcome::broken);
        freshTried = freshTried || fresh;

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
        const auto offset = fresh ? 0 : sink.received();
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
        if (paced.crawling())
            return tooSlow();
        reply = client.perform (next, &paced);
    }
}
} // namespace network
