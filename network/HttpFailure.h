#pragma once

#include <curl/curl.h>
#include <juce_core/juce_core.h>
#include <string>

namespace network
{
/** Why a transfer ended without a reply, in words for the support log: a TLS peer the
    system does not trust, a crawl under `floor` bytes per second over `windowMs`, or curl's
    `result` with its `detail` text (may be null). */
juce::String describeTransferFailure (CURLcode result, const char* detail, bool untrusted, bool crawled, int floor,
                                      int windowMs);

/** The sentence a person is shown after a download's own message when it ended for a crawl
    under `floor` bytes per second over `windowMs`. */
juce::String tooSlowSentence (int floor, int windowMs);

/** The start of a body that is not JSON, for the support log: a proxy's page, a portal's
    form, a byte-order mark. Empty for an empty body and for JSON, which is never shown: it
    may carry the account record. */
juce::String bodyOpening (const std::string& body);
} // namespace network
