#include "update/ManifestCheck.h"

#include "platform/LocalFiles.h"
#include "text/JsonText.h"

namespace update
{
namespace
{
constexpr int manifestTimeoutMs = 8000;
constexpr size_t largestLocalManifest = 1024 * 1024;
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

bool readLocalUpdateFile (const juce::File& file, juce::MemoryBlock& data)
{
    platform::ReadRule rule;
    rule.maxBytes = largestLocalManifest;
    return platform::readLocalFile (file, rule, data) == platform::FileRead::read;
}

juce::var fetchManifest (network::HttpClient& client, const juce::String& address)
{
    if (address.isEmpty())
        return {};

    // A local file address has no HTTP status: its content is read as it is.
    if (address.startsWithIgnoreCase ("file:"))
    {
        // A FIFO or a device named here is never opened, and nothing past the cap is read:
        // such a manifest offers nothing.
        juce::MemoryBlock data;
        if (! readLocalUpdateFile (localFileOf (address), data))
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
