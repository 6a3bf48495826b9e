#pragma once

#include <functional>
#include <vector>

#include "network/DownloadSink.h"
#include "network/HttpClient.h"

namespace network
{
/** The pauses before each continuation of a cut download; their count is the number of
    continuations after the first transfer. */
inline const std::vector<int> resumeBackoffMs { 1000, 2000, 4000, 8000, 16000 };

/** A download that survives cuts, stalls, crawls and short bodies.

    When the reply that began the body announced a length and a validator (a strong
    "ETag", else "Last-Modified"), a transfer that ends early is asked again, after its
    back-off, from the bytes already in `sink`: a GET (or the same request, body and all,
    when the reply came from it directly, without a redirect that made it a GET) to the
    address that gave that reply, with "Range" and "If-Range". The sink checks each reply
    (see `DownloadSink`); a continuation that fails in turn uses up one more pause. Without
    a validator (a weak "ETag" alone, say) the one continuation is a fresh request for the
    whole body, which the sink takes as a start over.

    The crawl's floor holds for the whole job as well as for each transfer: once the job has
    run a window (`HttpRequest::crawlWindowMs`) and received less than the floor over the
    last one, pauses and every attempt counted, it ends as broken with `crawled` set.

    Returns the head of the reply that began the body (status, headers, address) with the
    outcome of the whole: complete once every announced byte is in the sink; a failure
    before any body began comes back as the reply it was. `shouldStop` is asked between
    attempts and through every pause, which ends within `stopCheckMs` of it; the client's
    own abort ends the transfer in flight. `onPause`, when set, hears of each pause before it
    begins, with its length. Runs on the calling thread. */
HttpReply downloadResuming (HttpClient& client, const HttpRequest& request, DownloadSink& sink,
                            const std::vector<int>& backoffMs, const std::function<bool()>& shouldStop,
                            const std::function<void (int pauseMs)>& onPause = {});

/** How often a pause looks at the stop flag. */
constexpr int stopCheckMs = 20;
} // namespace network
