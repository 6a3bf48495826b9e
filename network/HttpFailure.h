#pragma once

#include <curl/curl.h>
#include <juce_core/juce_core.h>
#include <string>

#include "network/HttpMessage.h"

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

/** What a person can do about a reply that was no answer, in plain words, to stand after
    the message that says what failed: a proxy that wants a password (407), a connection
    that is not secure (a certificate the system does not trust), a service that is busy
    (429, 503; with the minutes its "Retry-After" names). Empty for any other reply. */
juce::String reasonForPerson (const HttpReply& reply);

/** `message`, then the reply's `reasonForPerson` after a blank when there is one. */
juce::String withReason (const juce::String& message, const HttpReply& reply);

/** The start of a body that is not JSON, for the support log: a proxy's page, a portal's
    form, a byte-order mark. Empty for an empty body and for JSON, which is never shown: it
    may carry the account record. */
juce::String bodyOpening (const std::string& body);
} // namespace network
