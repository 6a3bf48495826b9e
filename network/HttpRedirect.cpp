/*
 * Decides whether a reply sends the client on to another address and builds the request for it.
 */
#include "network/HttpRedirect.h"

#include "network/HttpAddress.h"

namespace network
{
namespace
{
bool isBodyHeader (const juce::String& line)
{
    // Matches "Content-Type" and "Content-Length" alike; they describe a body that is no longer
    // sent.
    return line.trimStart().startsWithIgnoreCase ("Content-");
}
} // namespace

bool followsRedirect (const HttpRequest& request, const HttpReply& reply, int hopsLeft, HttpRequest& next)
{
    const int s = reply.status;
    const bool redirect = s == 301 || s == 302 || s == 303 || s == 307 || s == 308;
    const auto location = reply.header ("Location").trim();
    if (! redirect || location.isEmpty() || hopsLeft <= 0)
        return false;
    // Resolved against the address that gave this reply, so a relative location is right on later
    // hops too.
    const auto target = resolveAddress (reply.url, location);
    if (target.isEmpty())
        return false;

    // Starts as a full copy, so limits, time-outs and, for 307 and 308, method, headers and body
    // carry over.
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
        return true;
    }
    // The body carries the account credential: it never goes to another origin.
    return request.body.empty() || originOf (reply.url) == originOf (target);
}
} // namespace network
