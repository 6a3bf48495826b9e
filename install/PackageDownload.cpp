#include "install/PackageDownload.h"

#include "core/SupportLog.h"
#include "install/DigestingOutput.h"
#include "install/PackagePlacement.h"
#include "network/DownloadSink.h"
#include "platform/ServicePlatform.h"
#include "text/JsonText.h"

namespace install
{
namespace
{
// Unbuffered: the unpacking follows the file, and what it reads must be in the file
// once the write returns. The client's blocks are large enough on their own.
constexpr int fileBufferSize = 0;

std::unique_ptr<juce::FileOutputStream> openFileOutput (const juce::File& file)
{
    auto out = std::make_unique<juce::FileOutputStream> (file, fileBufferSize);
    if (! out->openedOk())
        return {};
    return out;
}
/** Hashes the body only when the reply announces a digest: without one there is
    nothing to compare it with. */
class PackageSink : public network::DownloadSink
{
public:
    PackageSink (DigestingOutput& output, Limits bounds, Progress progress, StreamedUnpack* unpacking)
        : network::DownloadSink (output, std::move (bounds), std::move (progress)), digesting (output), streamed (unpacking)
    {
    }

    bool write (const char* data, size_t size) override
    {
        if (! network::DownloadSink::write (data, size))
            return false;
        if (streamed != nullptr)
            streamed->written (received());
        return true;
    }

    bool accepts (const network::HttpReply& head) override
    {
        // Only a reply that begins the body decides: a continuation is hashed as its start was.
        if (head.status == 200)
            digesting.setHashing (head.header ("X-OSKEL-SHA256").isNotEmpty());
        return network::DownloadSink::accepts (head);
    }

private:
    DigestingOutput& digesting;
    StreamedUnpack* streamed;
};
} // namespace

PackageDownload::PackageDownload (const juce::String& baseUrl, const products::Product& productToFetch,
                                  const juce::var& credentialToSend, Settings settingsToUse)
    : serviceBaseUrl (baseUrl), product (productToFetch), credential (credentialToSend),
      settings (std::move (settingsToUse))
{
    if (! settings.openOutput)
        settings.openOutput = openFileOutput;
}

PackageDownload::~PackageDownload() = default;

juce::String PackageDownload::requestBody (const products::Product& product, const juce::var& credential)
{
    auto* body = new juce::DynamicObject();
    body->setProperty ("body", credential["body"]);
    body->setProperty ("sig", credential["sig"]);
    body->setProperty ("product", product.id);
    body->setProperty ("platform", juce::String (platform::servicePlatform()));
    return jsontext::toSingleLine (juce::var (body));
}

void PackageDownload::cancel()
{
    client.abort();
}

juce::File PackageDownload::packageFile() const
{
    return temporary != nullptr ? temporary->getFile() : juce::File();
}

void PackageDownload::discardPackage()
{
    streamed.reset();
    temporary.reset();
}

bool PackageDownload::place (juce::String& error, const std::function<bool (juce::String& error)>& whilePlaced, int lockTimeoutMs)
{
    juce::String why = settings.unpackWhileDownloading ? juce::String() : juce::String ("unpacking while downloading is off");
    if (streamed != nullptr)
    {
        const auto result = streamed->place (error, whilePlaced, lockTimeoutMs);
        if (result != StreamedUnpack::Result::fallBack)
        {
            core::SupportLog::add ("package for " + product.id + " unpacked as it arrived");
            streamed.reset();
            return result == StreamedUnpack::Result::placed;
        }
        why = streamed->fallbackReason();
        // What was unpacked goes before the package is unpacked again.
        streamed.reset();
    }
    core::SupportLog::add ("package for " + product.id + " unpacked after the download: " + why);
    return installPackage (packageFile(), product, error, whilePlaced, lockTimeoutMs);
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
            client.abort();
        return client.isAborted();
    };
    auto report = [&] (double fraction)
    {
        if (onProgress != nullptr)
            onProgress (fraction);
    };

    checkedDigest = false;
    if (exitRequested())
        return fail (error, cancelled);

    temporary = std::make_unique<juce::TemporaryFile> (".zip");
    auto out = settings.openOutput (temporary->getFile());
    if (out == nullptr)
        return fail (error, cantWrite);
    streamed.reset();
    if (settings.unpackWhileDownloading)
    {
        streamed = std::make_unique<StreamedUnpack> (temporary->getFile(), product);
        streamed->begin();
    }

    network::DownloadSink::Limits limits;
    limits.reserveBytes = settings.reserveBytes;
    limits.freeSpace = [this, file = temporary->getFile()]
    { return settings.freeSpace ? settings.freeSpace (file) : file.getParentDirectory().getBytesFreeOnVolume(); };
    // The digest is taken as the bytes go to the file, so a package is read from the disk
    // once (its cost is in bench/README.md, `make bench-install`). Every write is checked
    // and the file's size is compared below, so the bytes hashed are the bytes it holds.
    DigestingOutput digesting (*out);
    limits.rewind = [&]
    {
        // What was unpacked of the first start cannot follow a file that starts again.
        if (streamed != nullptr)
            streamed->abandon ("the download started over from its first byte");
        if (! out->setPosition (0) || out->truncate().failed())
            return false;
        digesting.restart();
        return true;
    };
    PackageSink sink (
        digesting, limits, [&] (juce::int64 received, juce::int64 expected)
        {
                                    exitRequested();
                                    if (expected > 0)
                                        report (0.9 * (double) received / (double) expected); },
        streamed.get());

    network::HttpRequest request;
    request.method = "POST";
    request.url = serviceBaseUrl + "/v1/download";
    request.headers.add ("Content-Type: application/json");
    // A package fetched through a redirect is a plain GET that a cache in between may answer
    // with an old copy; the POST itself is never cached, so the line costs nothing there.
    request.headers.add ("Cache-Control: no-cache");
    request.body = requestBody (product, credential).toStdString();
    request.connectTimeoutMs = settings.connectionTimeoutMs;
    request.crawlWindowMs = settings.crawlWindowMs;
    request.crawlFloorBytesPerSecond = settings.crawlFloorBytesPerSecond;
    const auto reply = network::downloadResuming (client, request, sink, settings.resumeBackoffMs, exitRequested);

    const bool writeFailed = ! network::closeDownloadedFile (out, temporary->getFile(), sink, reply);
    if (streamed != nullptr)
        streamed->endOfFile();

    using Outcome = network::HttpReply::Outcome;
    if (exitRequested() || reply.outcome == Outcome::aborted)
        return fail (error, cancelled);
    // A reply whose status line arrived counts as a reply even when the connection broke
    // right after it: a short package cut early is an interrupted download, not "no network".
    if (reply.status == 0)
        return fail (error, cantReach);

    if (reply.status != 200)
    {
        // An error body beyond the cap says nothing we could show.
        auto code = reply.outcome == Outcome::tooLarge ? juce::String()
                                                       : jsontext::parseUtf8 (reply.body.data(), reply.body.size())["error"].toString();
        if (code == "NOT_OWNED")
            return fail (error, product.name + " isn't in your account.");
        if (code.isNotEmpty())
            return fail (error, "Download failed (" + code + ").");
        return fail (error, "Download failed (" + juce::String (reply.status) + ").");
    }

    packageVersion = reply.header ("X-OSKEL-Version");
    const auto expectedDigest = reply.header ("X-OSKEL-SHA256");

    if (writeFailed)
        return fail (error, cantWrite);
    // More bytes than announced, a continuation that is not the rest of this file, or a
    // transfer coding we do not take: whatever this is, it is not the announced package.
    if (sink.stopReason() == network::DownloadSink::Stop::tooLong || sink.stopReason() == network::DownloadSink::Stop::badRange
        || reply.outcome == Outcome::unsupported)
        return fail (error, damaged);
    if (reply.outcome != Outcome::complete || (sink.expected() > 0 && sink.received() != sink.expected()))
        return fail (error, interrupted);

    if (expectedDigest.isEmpty())
    {
        // Over plain http anyone on the path can swap the package and drop the header.
        if (reply.url.startsWithIgnoreCase ("http:"))
        {
            core::SupportLog::add ("package over plain http without a digest refused");
            return fail (error, damaged);
        }
        core::SupportLog::add ("package reply: no digest announced");
    }
    else if (digesting.hexDigest() != expectedDigest.toLowerCase())
        return fail (error, damaged);
    checkedDigest = expectedDigest.isNotEmpty();

    // The unpacking catches up with the last bytes; a Cancel still ends it here.
    if (streamed != nullptr && ! streamed->waitUntilUnpacked (exitRequested))
        return fail (error, cancelled);

    report (0.95);
    return true;
}
} // namespace install
