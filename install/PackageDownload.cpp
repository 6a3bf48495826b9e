#include "install/PackageDownload.h"

#include <limits>

#include "install/FileDigest.h"
#include "platform/JsonText.h"
#include "platform/Platform.h"
#include "platform/SupportLog.h"

namespace
{
constexpr int transferBufferSize = 65536;
constexpr int fileBufferSize = 16384;

std::unique_ptr<juce::FileOutputStream> openFileOutput (const juce::File& file)
{
    auto out = std::make_unique<juce::FileOutputStream> (file, fileBufferSize);
    if (! out->openedOk())
        return {};
    return out;
}
} // namespace

PackageDownload::PackageDownload (const juce::String& baseUrl, const Product& productToFetch,
                                  const juce::var& credentialToSend, Settings settingsToUse)
    : serviceBaseUrl (baseUrl), product (productToFetch), credential (credentialToSend),
      settings (std::move (settingsToUse))
{
    if (! settings.openOutput)
        settings.openOutput = openFileOutput;
}

PackageDownload::~PackageDownload()
{
    const juce::ScopedLock sl (streamLock);
    stream.reset();
}

juce::String PackageDownload::requestBody (const Product& product, const juce::var& credential)
{
    auto* body = new juce::DynamicObject();
    body->setProperty ("body", credential["body"]);
    body->setProperty ("sig", credential["sig"]);
    body->setProperty ("product", product.id);
    body->setProperty ("platform", juce::String (platform::servicePlatform()));
    return jsontext::toSingleLine (juce::var (body));
}

juce::int64 PackageDownload::parseLength (const juce::String& text)
{
    auto p = text.getCharPointer();
    while (*p == ' ' || *p == '\t')
        ++p;

    bool negative = false;
    if (*p == '-' || *p == '+')
        negative = (p.getAndAdvance() == '-');

    juce::int64 value = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
    {
        // A number too large for 64 bits announces nothing sensible; clamp rather than wrap.
        if (value > (std::numeric_limits<juce::int64>::max() - 9) / 10)
            return negative ? std::numeric_limits<juce::int64>::min() : std::numeric_limits<juce::int64>::max();
        value = value * 10 + (*p - '0');
    }
    return negative ? -value : value;
}

void PackageDownload::cancel()
{
    const juce::ScopedLock sl (streamLock);
    cancelRequested = true;
    if (stream != nullptr)
        stream->cancel();
}

juce::File PackageDownload::packageFile() const
{
    return temporary != nullptr ? temporary->getFile() : juce::File();
}

void PackageDownload::discardPackage()
{
    temporary.reset();
}

bool PackageDownload::fail (juce::String& error, const juce::String& message)
{
    error = message;
    discardPackage();
    return false;
}

bool PackageDownload::fetch (const std::function<bool()>& shouldExit, const std::function<void (double)>& onProgress,
                             juce::String& error)
{
    auto exitRequested = [&]
    {
        if (shouldExit != nullptr && shouldExit())
            return true;
        const juce::ScopedLock sl (streamLock);
        return cancelRequested;
    };
    auto report = [&] (double fraction)
    {
        if (onProgress != nullptr)
            onProgress (fraction);
    };

    auto url = juce::URL (serviceBaseUrl + "/v1/download").withPOSTData (requestBody (product, credential));
    juce::WebInputStream* web = nullptr;
    {
        const juce::ScopedLock sl (streamLock);
        stream = std::make_unique<juce::WebInputStream> (url, true);
        stream->withExtraHeaders ("Content-Type: application/json")
            .withConnectionTimeout (settings.connectionTimeoutMs)
            .withNumRedirectsToFollow (5);
        web = stream.get();
        // A cancel that came before the stream existed must still stop the connection.
        if (cancelRequested)
            web->cancel();
    }

    if (exitRequested())
        return fail (error, cancelled);

    const bool connected = web->connect (nullptr);
    const int status = web->getStatusCode();
    SupportLog::request ("POST", serviceBaseUrl + "/v1/download", status);
    // A reply whose status line arrived counts as a reply even when the connection broke
    // right after it: a short package cut early is an interrupted download, not "no network".
    if (! connected || (web->isError() && status == 0))
        return fail (error, exitRequested() ? juce::String (cancelled) : juce::String (cantReach));

    if (status != 200)
    {
        auto code = jsontext::parse (web->readEntireStreamAsString())["error"].toString();
        if (exitRequested())
            return fail (error, cancelled);
        if (code == "NOT_OWNED")
            return fail (error, product.name + " isn't in your account.");
        if (code.isNotEmpty())
            return fail (error, "Download failed (" + code + ").");
        return fail (error, "Download failed (" + juce::String (status) + ").");
    }

    const auto headers = web->getResponseHeaders();
    const auto expectedSize = parseLength (headers.getValue ("Content-Length", {}));
    packageVersion = headers.getValue ("X-OSKEL-Version", {});
    const auto expectedDigest = headers.getValue ("X-OSKEL-SHA256", {});

    temporary = std::make_unique<juce::TemporaryFile> (".zip");
    auto out = settings.openOutput (temporary->getFile());
    if (out == nullptr)
        return fail (error, cantWrite);

    juce::HeapBlock<char> buffer (transferBufferSize);
    juce::int64 received = 0;
    bool writeFailed = false;
    while (! web->isExhausted() && ! exitRequested())
    {
        const int n = web->read (buffer.get(), transferBufferSize);
        if (n <= 0)
            break;
        // Without a digest a short write would go unnoticed and install a damaged bundle.
        if (! out->write (buffer.get(), (size_t) n))
        {
            writeFailed = true;
            break;
        }
        received += n;
        if (expectedSize > 0)
            report (0.9 * (double) received / (double) expectedSize);
    }

    out->flush();
    writeFailed = writeFailed || out->getStatus().failed();
    out.reset();

    if (exitRequested())
        return fail (error, cancelled);
    if (writeFailed)
        return fail (error, cantWrite);
    if (expectedSize > 0 && received != expectedSize)
        return fail (error, interrupted);

    {
        const juce::ScopedLock sl (streamLock);
        stream.reset();
    }

    if (expectedDigest.isNotEmpty() && sha256OfFile (temporary->getFile()) != expectedDigest.toLowerCase())
        return fail (error, damaged);

    report (0.95);
    return true;
}
