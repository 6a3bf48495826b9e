#include "update/ManifestCheck.h"

#include "platform/LocalFiles.h"
#include "text/JsonText.h"

namespace update
{
namespace
{
constexpr int manifestTimeoutMs = 8000;
constexpr size_t largestLocalManifest = 1024 * 1024;
// A signature line is 88 characters; a little room for a line end, none for anything else.
constexpr size_t largestSignature = 4096;

} // namespace

bool readLocalUpdateFile (const juce::File& file, juce::MemoryBlock& data)
{
    platform::ReadRule rule;
    rule.maxBytes = largestLocalManifest;
    return platform::readLocalFile (file, rule, data) == platform::FileRead::read;
}

namespace
{
/** The manifest's bytes; false when there are none. */
bool fetchManifestBytes (network::HttpClient& client, const juce::String& address, std::string& bytes)
{
    // A local file address has no HTTP status: its content is read as it is.
    if (address.startsWithIgnoreCase ("file:"))
    {
        // A FIFO or a device named here is never opened, and nothing past the cap is read:
        // such a manifest offers nothing.
        juce::MemoryBlock data;
        if (! readLocalUpdateFile (localFileOf (address), data))
            return false;
        bytes.assign ((const char*) data.getData(), data.getSize());
        return true;
    }

    network::HttpRequest request;
    request.url = address;
    request.headers.add ("Cache-Control: no-cache");
    request.connectTimeoutMs = manifestTimeoutMs;
    auto reply = client.perform (request);
    if (! reply.isComplete() || reply.status != 200)
        return false;
    bytes = std::move (reply.body);
    return true;
}

/** The signature's text by the manifest's own rules (a local file beside a local manifest,
    uncached over HTTP, redirects, a cap); false when there is none, with the reason. */
bool fetchSignatureText (network::HttpClient& client, const juce::String& address, std::string& text, juce::String& why)
{
    if (address.startsWithIgnoreCase ("file:"))
    {
        juce::MemoryBlock data;
        const auto read = platform::readRegularFile (localFileOf (address), largestSignature, data);
        if (read != platform::FileRead::read)
        {
            why = read == platform::FileRead::missing ? "no file beside the local manifest" : "no readable file beside the local manifest";
            return false;
        }
        text.assign ((const char*) data.getData(), data.getSize());
        return true;
    }

    network::HttpRequest request;
    request.url = address;
    request.headers.add ("Cache-Control: no-cache");
    request.connectTimeoutMs = manifestTimeoutMs;
    request.maxBodyBytes = largestSignature;
    auto reply = client.perform (request);
    if (! reply.isComplete() || reply.status != 200)
    {
        why = reply.failure.isNotEmpty() ? reply.failure : "status " + juce::String (reply.status);
        return false;
    }
    text = std::move (reply.body);
    return true;
}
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

FetchedManifest fetchManifest (network::HttpClient& client, const juce::String& address, const UpdateKeys& keys)
{
    FetchedManifest fetched;
    std::string bytes;
    if (address.isEmpty() || ! fetchManifestBytes (client, address, bytes))
        return fetched;
    fetched.arrived = true;

    // The bytes are judged before any of their fields is read: whoever can change the
    // site's files must not get to choose what runs here.
    std::string signature;
    juce::String why;
    if (! fetchSignatureText (client, signatureAddress (address), signature, why))
    {
        fetched.signatureNote = describe (SignatureVerdict::missing) + " (" + why + ")";
        return fetched;
    }
    fetched.signature = checkManifestSignature (bytes, signature, keys);
    if (fetched.signature != SignatureVerdict::good)
    {
        fetched.signatureNote = describe (fetched.signature);
        return fetched;
    }
    fetched.manifest = jsontext::parseUtf8 (bytes.data(), bytes.size());
    return fetched;
}
} // namespace update
