/*
 * Turns the end of an exchange into short text for two readers: technical phrases for the support
 * log and plain sentences for a person. Each function works from its arguments alone and keeps no
 * state. For the reply-based sentences an empty string means there is nothing to add, and the
 * caller's message then passes through unchanged.
 */
#include "network/HttpFailure.h"

#include <algorithm>
#include <initializer_list>

namespace network
{
juce::String describeTransferFailure (CURLcode result, const char* detail, bool untrusted, bool crawled, int floor,
                                      int windowMs)
{
    // The flags outrank curl's code: when one is set, neither `result` nor `detail` reaches the
    // text.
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
    // An empty buffer counts as no detail, so no dangling colon is left behind.
    if (detail != nullptr && *detail != 0)
        words << ": " << juce::String::fromUTF8 (detail).trim();
    return words;
}

juce::String tooSlowSentence (int floor, int windowMs)
{
    // Whole thousands lose the decimal: 10000 gives "10", 2500 gives "2.5".
    const auto kilobytes = floor % 1000 == 0 ? juce::String (floor / 1000) : juce::String (floor / 1000.0, 1);
    return "The server is too slow: it sent less than " + kilobytes + " kB a second for "
           + juce::String (juce::roundToInt (windowMs / 1000.0)) + " seconds.";
}

juce::String reasonForPerson (const HttpReply& reply)
{
    // Tested before the status, which is 0 when no status line arrived and would end in the empty
    // result below.
    if (reply.untrustedPeer)
        return "The connection is not secure: the server's certificate is not trusted.";
    if (reply.status == 407)
        return "The proxy server asks for a user name and password.";
    if (reply.status != 429 && reply.status != 503)
        return {};
    const auto wait = reply.header ("Retry-After").trim();
    // Delay seconds only: a date here is rare, and a wrong figure worse than none.
    if (wait.isEmpty() || ! wait.containsOnly ("0123456789") || wait.length() > 9)
        return "The service is busy. Try again in a few minutes.";
    // At most nine digits get here, so adding 59 cannot overflow an int. Minutes round up: 61
    // seconds give 2, and 0 is raised to 1.
    const auto minutes = juce::jmax (1, (wait.getIntValue() + 59) / 60);
    return "The service is busy. Try again in " + juce::String (minutes) + (minutes == 1 ? " minute." : " minutes.");
}

juce::String withReason (const juce::String& message, const HttpReply& reply)
{
    const auto reason = reasonForPerson (reply);
    return reason.isEmpty() ? message : message + " " + reason;
}

juce::String bodyOpening (const std::string& body)
{
    // Only the first non-blank byte decides; nothing is parsed. A body of blanks alone is still
    // described.
    size_t i = 0;
    while (i < body.size() && (body[i] == ' ' || body[i] == '\t' || body[i] == '\r' || body[i] == '\n'))
        ++i;
    if (body.empty() || (i < body.size() && (body[i] == '{' || body[i] == '[')))
        return {};
    constexpr size_t shown = 24;
    juce::String text;
    // Starts at byte 0, not at `i`, so skipped blanks show too.
    for (size_t k = 0; k < body.size() && k < shown; ++k)
    {
        // Unsigned, or a byte such as 0xef could turn negative and print as eight hex digits. The
        // backslash is escaped as well, so "\x" in the text always marks an escaped byte.
        const auto c = (unsigned char) body[k];
        if (c >= 0x20 && c < 0x7f && c != '\\')
            text << (char) c;
        else
            text << "\\x" << juce::String::toHexString ((int) c).paddedLeft ('0', 2);
    }
    return "body is not JSON, begins \"" + text + "\"";
}
} // namespace network
