/*
 * Builds a reply's status and headers from single lines, fed in order. `take` returns true once,
 * on the blank line that closes a final head, and the caller then decides about the reply.
 * `hasForeignTransferCoding` inspects the headers collected by then.
 */
#include "network/ReplyHead.h"

namespace network
{
bool ReplyHeadReader::take (const juce::String& line)
{
    if (expectStatusLine)
    {
        if (line.startsWith ("HTTP/"))
        {
            // A new status line starts afresh, so headers of an interim reply do not mix with the
            // final one's.
            reply.headers.clear();
            reply.status = line.fromFirstOccurrenceOf (" ", false, false).trimStart().getIntValue();
            complete = false;
            expectStatusLine = false;
        }
    }
    else if (complete)
    {
        // Trailers of a chunked body: they come after the decision about the reply.
    }
    else if (line.isEmpty())
    {
        // A 1xx head is followed by another one, so its blank line does not complete the reply.
        if (reply.status >= 100 && reply.status < 200)
            expectStatusLine = true;
        else
        {
            complete = true;
            return true;
        }
    }
    else if ((line[0] == ' ' || line[0] == '\t') && ! reply.headers.empty())
    {
        // A line that starts with a blank continues the previous value: "a" and then "  b" become
        // "a b".
        auto& last = reply.headers.back().second;
        last = (last + " " + line.trim()).trim();
    }
    else if (line.containsChar (':'))
    {
        reply.headers.emplace_back (line.upToFirstOccurrenceOf (":", false, false).trim(),
                                    line.fromFirstOccurrenceOf (":", false, false).trim());
    }
    return false;
}

bool hasForeignTransferCoding (const HttpReply& reply)
{
    for (auto& h : reply.headers)
    {
        if (! h.first.equalsIgnoreCase ("Transfer-Encoding"))
            continue;
        // "gzip, chunked" is foreign because of its first entry; "Chunked" alone is not.
        for (auto coding : juce::StringArray::fromTokens (h.second, ",", ""))
        {
            coding = coding.trim();
            if (coding.isNotEmpty() && ! coding.equalsIgnoreCase ("chunked"))
                return true;
        }
    }
    return false;
}
} // namespace network
