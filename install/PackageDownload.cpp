#include "install/PackageDownload.h"

#include "core/SupportLog.h"
#include "install/DigestingOutput.h"
#include "install/PackagePlacement.h"
#include "network/DownloadSink.h"
#include "network/HttpFailure.h"
#include "platform/FileModes.h"
#include "platform/KnownFolders.h"
#include "platform/LocalFiles.h"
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

void PackageDownload::removeLeftoverPackages()
{
    const auto temp = platform::temporaryFolder();
    if (temp == juce::File())
        return;
    for (auto& file : temp.findChildFiles (juce::File::findFiles, false, juce::String (packageFilePrefix) + "*.zip", juce::File::FollowSymlinks::no))
        if (platform::isOwnedRegularFile (file))
            file.deleteFile();
}

/** A new file of ours alone for the package, under a name the next start recognises:
    one that a killed run left goes then. Null when none can be made. */
std::unique_ptr<juce::TemporaryFile> PackageDownload::newPackageFile()
{
    const auto temp = platform::temporaryFolder();
    if (temp == juce::File())
        return {};
    auto& random = juce::Random::getSystemRandom();
    for (int attempt = 0; attempt < 10; ++attempt)
    {
        auto file = temp.getChildFile (juce::String (packageFilePrefix) + juce::String::toHexString (random.nextInt64()) + ".zip");
        if (platform::createNewFile (file))
            return std::make_unique<juce::TemporaryFile> (file, file);
    }
    return {};
}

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

bool PackageDownload::fail (juce::String& error, JobFailure failure)
{
    lastFailure = std::move (failure);
    error = messageFor (lastFailure, product.name);
    discardPackage();
    return false;
}

bool PackageDownload::fail (juce::String& error, JobFailure::Kind kind)
{
    JobFailure failure;
    failure.kind = kind;
    return fail (error, std::move (failure));
}

juce::String PackageDownload::messageFor (const JobFailure& failure, const juce::String& productName)
{
    // The sentence for the kind stays whole and first; what a person can do follows.
    const auto sentence = sentenceFor (failure, productName);
    return failure.reason.isEmpty() || sentence.isEmpty() ? sentence : sentence + " " + failure.reason;
}

juce::String PackageDownload::sentenceFor (const JobFailure& failure, const juce::String& productName)
{
    using Kind = JobFailure::Kind;
    if (failure.damaged())
        return damaged;
    switch (failure.kind)
    {
        case Kind::cancelled:
            return cancelled;
        case Kind::cantReach:
            return cantReach;
        case Kind::cantWrite:
            return cantWrite;
        case Kind::interrupted:
            return interrupted;
        case Kind::notOwned:
            return productName + " isn't in your account.";
        case Kind::serviceCode:
            return "Download failed (" + failure.code + ").";
        case Kind::httpStatus:
            return "Download failed (" + juce::String (failure.status) + ").";
        case Kind::placement:
            return failure.text;
        case Kind::none:
        case Kind::tooLong:
        case Kind::contentRange:
        case Kind::transferCoding:
        case Kind::noDigest:
        case Kind::digestMismatch:
            break;
    }
    return {};
}

bool PackageDownload::fetch (const std::function<bool()>& shouldExit, const std::function<void (double)>& onProgress,
                             juce::String& error, const std::function<void (const JobProgress&)>& onTransfer)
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
    lastFailure = {};
    if (exitRequested())
        return fail (error, JobFailure::Kind::cancelled);

    temporary = newPackageFile();
    if (temporary == nullptr)
        return fail (error, JobFailure::Kind::cantWrite);
    auto out = settings.openOutput (temporary->getFile());
    if (out == nullptr)
        return fail (error, JobFailure::Kind::cantWrite);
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
                                    const double fraction = expected > 0 ? 0.9 * (double) received / (double) expected : 0.0;
                                    if (expected > 0)
                                        report (fraction);
                                    if (onTransfer != nullptr)
                                    {
                                        JobProgress now;
                                        now.fraction = fraction;
                                        now.receivedBytes = received;
                                        now.totalBytes = expected;
                                        onTransfer (now);
                                    } },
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
    const auto reply = network::downloadResuming (client, request, sink, settings.resumeBackoffMs, exitRequested, [&] (int waitMs)
                                                  {
                                                      if (onTransfer == nullptr)
                                                          return;
                                                      JobProgress pause;
                                                      pause.stage = JobProgress::Stage::waiting;
                                                      pause.receivedBytes = sink.received();
                                                      pause.totalBytes = sink.expected();
                                                      pause.fraction = sink.expected() > 0 ? 0.9 * (double) sink.received() / (double) sink.expected() : 0.0;
                                                      pause.waitMs = waitMs;
                                                      onTransfer (pause); });

    const bool writeFailed = ! network::closeDownloadedFile (out, temporary->getFile(), sink, reply);
    if (streamed != nullptr)
        streamed->endOfFile();

    using Outcome = network::HttpReply::Outcome;
    if (exitRequested() || reply.outcome == Outcome::aborted)
        return fail (error, JobFailure::Kind::cancelled);
    // A reply whose status line arrived counts as a reply even when the connection broke
    // right after it: a short package cut early is an interrupted download, not "no network".
    if (reply.status == 0)
    {
        JobFailure unreachable;
        unreachable.kind = JobFailure::Kind::cantReach;
        unreachable.reason = network::reasonForPerson (reply);
        return fail (error, std::move (unreachable));
    }

    if (reply.status != 200)
    {
        // An error body beyond the cap says nothing we could show.
        auto code = reply.outcome == Outcome::tooLarge ? juce::String()
                                                       : jsontext::parseUtf8 (reply.body.data(), reply.body.size())["error"].toString();
        JobFailure refusal;
        refusal.kind = code == "NOT_OWNED" ? JobFailure::Kind::notOwned
                                           : (code.isNotEmpty() ? JobFailure::Kind::serviceCode : JobFailure::Kind::httpStatus);
        refusal.code = code;
        refusal.status = reply.status;
        refusal.reason = network::reasonForPerson (reply);
        return fail (error, std::move (refusal));
    }

    packageVersion = reply.header ("X-OSKEL-Version");
    const auto expectedDigest = reply.header ("X-OSKEL-SHA256");

    if (writeFailed)
        return fail (error, JobFailure::Kind::cantWrite);
    // More bytes than announced, a continuation that is not the rest of this file, or a
    // transfer coding we do not take: whatever this is, it is not the announced package.
    if (sink.stopReason() == network::DownloadSink::Stop::tooLong)
        return fail (error, JobFailure::Kind::tooLong);
    if (sink.stopReason() == network::DownloadSink::Stop::badRange)
        return fail (error, JobFailure::Kind::contentRange);
    if (reply.outcome == Outcome::unsupported)
        return fail (error, JobFailure::Kind::transferCoding);
    // A server too slow to finish in any sensible time says so after the sentence of any cut.
    if (reply.crawled)
    {
        JobFailure slow;
        slow.kind = JobFailure::Kind::interrupted;
        slow.reason = network::tooSlowSentence (settings.crawlFloorBytesPerSecond, settings.crawlWindowMs);
        return fail (error, std::move (slow));
    }
    if (reply.outcome != Outcome::complete || (sink.expected() > 0 && sink.received() != sink.expected()))
        return fail (error, JobFailure::Kind::interrupted);

    if (expectedDigest.isEmpty())
    {
        // Over plain http anyone on the path can swap the package and drop the header.
        if (reply.url.startsWithIgnoreCase ("http:"))
        {
            core::SupportLog::add ("package over plain http without a digest refused");
            return fail (error, JobFailure::Kind::noDigest);
        }
        core::SupportLog::add ("package reply: no digest announced");
    }
    else if (digesting.hexDigest() != expectedDigest.toLowerCase())
        return fail (error, JobFailure::Kind::digestMismatch);
    checkedDigest = expectedDigest.isNotEmpty();

    // The unpacking catches up with the last bytes; a Cancel still ends it here.
    if (streamed != nullptr && ! streamed->waitUntilUnpacked (exitRequested))
        return fail (error, JobFailure::Kind::cancelled);

    report (0.95);
    return true;
}
} // namespace install
