/*
 * Reads the manifest from disk or over the network and parses it as JSON. fetchManifest chooses by
 * the address's prefix, asks localFileOf for the path of a local one, and returns void when the
 * read or the request fails.
 */
#include "update/ManifestCheck.h"

#include "text/JsonText.h"

namespace update
{
namespace
{
constexpr int manifestTimeoutMs = 8000;
constexpr juce::int64 largestLocalManifest = 1024 * 1024;
} // namespace

juce::File localFileOf (const juce::String& address)
{
    if (! address.startsWithIgnoreCase ("file:///"))
        return {};
    const juce::URL url (address);
    if (! url.isLocalFile())
        return {};
    const auto file = url.getLocalFile();
    return juce::File::isAbsolutePath (file.getFullPathName()) ? file : juce::File();
}

juce::var fetchManifest (network::HttpClient& client, const juce::String& address)
{
    if (address.isEmpty())
        return {};

    // A local file address has no HTTP status: its content is read as it is.
    if (address.startsWithIgnoreCase ("file:"))
    {
        // The prefix tested above is shorter than the one localFileOf accepts. An address naming
        // another machine therefore enters this branch, gets the null file, fails existsAsFile and
        // is never sent to the client.
        const auto file = localFileOf (address);
        juce::MemoryBlock data;
        if (! file.existsAsFile() || file.getSize() > largestLocalManifest || ! file.loadFileAsData (data))
            return {};
        return jsontext::parseUtf8 ((const char*) data.getData(), data.getSize());
    }

    network::HttpRequest request;
    request.url = address;
    request.headers.add ("Cache-Control: no-cache");
    request.connectTimeoutMs = manifestTimeoutMs;
    auto reply = client.perform (request);
    if (! reply.isComplete() || reply.status != 200)
        return {};
    return jsontext::parseUtf8 (reply.body.data(), reply.body.size());
}
} // namespace update
