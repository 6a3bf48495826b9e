/*
 * Reads, classifies and joins addresses with curl's own URL parser, the library that later sends
 * the requests. The public functions start from `parseUrl`, which hands out a handle only for
 * "http" and "https", and then read single parts of it through `urlPart`. An address that does not
 * parse comes back as false or as an empty string.
 */
#include "network/HttpAddress.h"

#include <curl/curl.h>
#include <memory>

namespace network
{
namespace
{
struct UrlDeleter
{
    void operator() (CURLU* u) const { curl_url_cleanup (u); }
};

juce::String urlPart (CURLU* u, CURLUPart part, unsigned int flags = 0)
{
    char* text = nullptr;
    if (curl_url_get (u, part, &text, flags) != CURLUE_OK || text == nullptr)
        return {};
    // Curl allocated `text`, so it is copied before `curl_free` gives it back.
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
} // namespace

bool isHttpAddress (const juce::String& address)
{
    return parseUrl (address) != nullptr;
}

bool isHttpsAddress (const juce::String& address)
{
    auto u = parseUrl (address);
    return u != nullptr && urlPart (u.get(), CURLUPART_SCHEME).toLowerCase() == "https";
}

juce::String hostOf (const juce::String& address)
{
    auto u = parseUrl (address);
    if (u == nullptr)
        return {};
    return urlPart (u.get(), CURLUPART_HOST).trimCharactersAtStart ("[").trimCharactersAtEnd ("]");
}

juce::String originOf (const juce::String& address)
{
    auto u = parseUrl (address);
    if (u == nullptr)
        return {};
    return urlPart (u.get(), CURLUPART_SCHEME).toLowerCase() + "://" + urlPart (u.get(), CURLUPART_HOST).toLowerCase() + ":"
           + urlPart (u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
}

juce::String resolveAddress (const juce::String& base, const juce::String& location)
{
    auto here = parseUrl (base);
    if (here == nullptr || curl_url_set (here.get(), CURLUPART_URL, location.toRawUTF8(), 0) != CURLUE_OK)
        return {};
    auto target = urlPart (here.get(), CURLUPART_URL);
    // Checked again because a whole `location` can replace the scheme of `base`.
    return isHttpAddress (target) ? target : juce::String();
}
} // namespace network
