/*
 * Turns the current user's Windows proxy settings into the form libcurl takes. Each query reads
 * them afresh through its own IeProxy, whose destructor frees the system's strings, so results
 * must be copied out as juce::String first. Settings that cannot be read give an empty answer.
 */
#include "platform/SystemProxy.h"

#include <windows.h>
#include <winhttp.h>

namespace platform
{
namespace
{
struct IeProxy
{
    IeProxy() { ok = WinHttpGetIEProxyConfigForCurrentUser (&config) != FALSE; }
    ~IeProxy()
    {
        for (auto* p : { config.lpszAutoConfigUrl, config.lpszProxy, config.lpszProxyBypass })
            if (p != nullptr)
                GlobalFree (p);
    }
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config {};
    bool ok = false;
};

juce::String text (const wchar_t* p)
{
    return p != nullptr ? juce::String (p) : juce::String();
}
} // namespace

juce::String systemProxy (const juce::String& scheme)
{
    IeProxy ie;
    if (! ie.ok)
        return {};
    // "host:port" for every scheme, or "http=host:port;https=host:port".
    auto entries = juce::StringArray::fromTokens (text (ie.config.lpszProxy), ";", "");
    // The first entry without a scheme is only the fallback: "http=a:80;b:81" gives a:80 for http
    // and b:81 for https.
    juce::String plain;
    for (auto& entry : entries)
    {
        auto e = entry.trim();
        if (! e.containsChar ('='))
            plain = plain.isEmpty() ? e : plain;
        else if (e.upToFirstOccurrenceOf ("=", false, false).trim().equalsIgnoreCase (scheme))
            return e.fromFirstOccurrenceOf ("=", false, false).trim();
    }
    return plain;
}

juce::String systemProxyBypass()
{
    IeProxy ie;
    if (! ie.ok)
        return {};
    juce::StringArray hosts;
    // Leading wildcards go, as libcurl matches subdomains by itself: "*.example.org" becomes
    // "example.org".
    for (auto& entry : juce::StringArray::fromTokens (text (ie.config.lpszProxyBypass), ";, ", ""))
    {
        if (entry.equalsIgnoreCase ("<local>"))
            hosts.addArray ({ "localhost", "127.0.0.1", "::1" });
        else if (entry.isNotEmpty())
            hosts.add (entry.trimCharactersAtStart ("*."));
    }
    return hosts.joinIntoString (",");
}
} // namespace platform
