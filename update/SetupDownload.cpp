#include "update/SetupDownload.h"

#include "digest/FileDigest.h"
#include "network/DownloadSink.h"
#include "network/HttpFailure.h"
#include "network/ResumingDownload.h"
#include "platform/LocalFiles.h"

namespace update
{
namespace
{
const char* const writeFailedMessage = "Couldn't write the update file.";
const char* const damagedMessage = "The update file was damaged. Try again.";
const char* const unverifiableMessage = "The update couldn't be verified, so it wasn't installed.";

constexpr int downloadTimeoutMs = 15000;
constexpr int blockSize = 65536;
constexpr size_t writeBufferSize = 16384;
// Far above any setup program of ours; a local file larger than this is no update.
constexpr juce::int64 largestLocalSetupFile = (juce::int64) 1 << 30;

/** A local setup file delivered as a reply would be: the same sink, the same bounds and
    checks afterwards. */
network::HttpReply readLocalFile (const juce::File& file, network::BodySink& sink)
{
    network::HttpReply reply;
    platform::FileRead opened;
    auto in = platform::openLocalFile (file, largestLocalSetupFile, opened);
    if (in == nullptr)
        return reply;
    reply.outcome = network::HttpReply::Outcome::complete;
    reply.status = 200;
    reply.headers.emplace_back ("Content-Length", juce::String (in->getTotalLength()));
    if (! sink.accepts (reply))
        return reply;
    juce::HeapBlock<char> block (blockSize);
    for (;;)
    {
        const auto n = in->read (block.get(), blockSize);
        if (n <= 0)
            break;
        if (! sink.write (block.get(), (size_t) n))
        {
            reply.outcome = network::HttpReply::Outcome::refused;
            return reply;
        }
    }
    if (in->getPosition() != in->getTotalLength())
        reply.outcome = network::HttpReply::Outcome::broken;
    return reply;
}
} // namespace

juce::String downloadFailedMessage (int status)
{
    return "Couldn't download the update (" + juce::String (status) + ").";
}

SetupDownloadEnd downloadSetupProgram (network::HttpClient& client, const SetupOrder& order,
                                       const std::function<void (double fraction)>& onProgress,
                                       const std::function<bool()>& isStopped)
{
    using Kind = SetupDownloadEnd::Kind;
    auto failed = [] (const juce::String& message)
    { return SetupDownloadEnd { Kind::failed, message, {} }; };

    // In a new folder of its own: a file or link someone planted at the name in a
    // shared temporary folder is never written through, nor started.
    juce::File target;
    if (order.target != juce::File())
        target = platform::createFileInNewPrivateFolder (order.target.getParentDirectory(), "OSKEL-Ruzaviz-setup-",
                                                         order.target.getFileName());
    if (target == juce::File())
        return failed (order.url.isEmpty() ? downloadFailedMessage (0) : juce::String (writeFailedMessage));

    auto out = std::make_unique<juce::FileOutputStream> (target, writeBufferSize);
    if (! out->openedOk() || ! out->setPosition (0) || out->truncate().failed())
    {
        out.reset();
        target.getParentDirectory().deleteRecursively();
        return failed (writeFailedMessage);
    }

    network::DownloadSink::Limits limits;
    limits.announced = order.expectedSize;
    limits.freeSpace = [folder = target.getParentDirectory()]
    { return folder.getBytesFreeOnVolume(); };
    limits.rewind = [&out]
    { return out->setPosition (0) && out->truncate().wasOk(); };
    // One report per block received, at the block's end, however the network slices the bytes.
    juce::int64 reported = 0;
    network::DownloadSink sink (*out, limits, [&onProgress, &reported] (juce::int64 received, juce::int64 expected)
                                {
                                    if (expected < 1)
                                        return;
                                    auto mark = received >= expected ? received : received - received % blockSize;
                                    if (mark > reported)
                                    {
                                        reported = mark;
                                        onProgress ((double) mark / (double) expected);
                                    } });

    network::HttpRequest request;
    request.url = order.url;
    // A cache on the way keeps the old program under a name that a new release reuses.
    request.headers.add ("Cache-Control: no-cache");
    request.connectTimeoutMs = downloadTimeoutMs;
    const auto reply = order.localSource != juce::File()
                           ? readLocalFile (order.localSource, sink)
                           : network::downloadResuming (client, request, sink, order.resumeBackoffMs, isStopped);

    const bool writeFailed = ! network::closeDownloadedFile (out, target, sink, reply);

    // Whatever ends the download short of a verified program takes the partial file, and the
    // private folder made for it, with it.
    auto failWith = [&target, &failed] (const juce::String& message)
    {
        target.getParentDirectory().deleteRecursively();
        return failed (message);
    };
    auto stopped = [&target]
    {
        target.getParentDirectory().deleteRecursively();
        return SetupDownloadEnd { Kind::stopped, {}, {} };
    };

    if (reply.outcome == network::HttpReply::Outcome::aborted || isStopped())
        return stopped();
    if (reply.status != 200)
        return failWith (network::withReason (downloadFailedMessage (reply.status), reply));
    if (writeFailed)
        return failWith (writeFailedMessage);
    if (sink.stopReason() == network::DownloadSink::Stop::tooLong || sink.stopReason() == network::DownloadSink::Stop::badRange
        || reply.outcome == network::HttpReply::Outcome::unsupported)
        return failWith (damagedMessage);

    if (reply.crawled)
        return failWith (juce::String (damagedMessage) + " " + network::tooSlowSentence (request.crawlFloorBytesPerSecond, request.crawlWindowMs));

    // A setup program without a digest to compare is never started: its bytes are whatever
    // the network delivered.
    if (order.expectedDigest.isEmpty())
        return failWith (unverifiableMessage);
    if (digest::sha256OfFile (target) != order.expectedDigest)
        return failWith (damagedMessage);
    // Reading a large program back takes a while; a stop asked meanwhile still counts.
    if (isStopped())
        return stopped();
    return { Kind::verified, {}, target };
}
} // namespace update
