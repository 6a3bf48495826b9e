#include "update/Updater.h"

#include "core/SupportLog.h"
#include "digest/FileDigest.h"
#include "network/DownloadSink.h"
#include "network/ResumingDownload.h"
#include "network/ServiceUrls.h"
#include "platform/Environment.h"
#include "platform/FileModes.h"
#include "platform/KnownFolders.h"
#include "platform/LocalFiles.h"
#include "platform/ServicePlatform.h"
#include "platform/SetupProgram.h"
#include "text/JsonText.h"
#include "version/AppVersion.h"

#include <atomic>
#include <juce_events/juce_events.h>

namespace
{
const char* const writeFailedMessage = "Couldn't write the update file.";
const char* const damagedMessage = "The update file was damaged. Try again.";
const char* const startFailedMessage = "Couldn't start the installer.";
const char* const unverifiableMessage = "The update couldn't be verified, so it wasn't installed.";

constexpr int manifestTimeoutMs = 8000;
constexpr int downloadTimeoutMs = 15000;
constexpr int blockSize = 65536;
constexpr size_t writeBufferSize = 16384;
constexpr int quitDelayMs = 300;
constexpr int signPollMs = 50;

juce::String downloadFailedMessage (int status)
{
    return "Couldn't download the update (" + juce::String (status) + ").";
}

constexpr juce::int64 largestLocalManifest = 1024 * 1024;

/** The file a local file address ("file:///path", blanks and the like percent-encoded)
    names; the null file for any other address, one naming another machine among them. */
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

bool isDigits (const juce::String& text)
{
    if (text.isEmpty())
        return false;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p < '0' || *p > '9')
            return false;
    return true;
}

/** Decimal digits without leading zeros ("" for zero), so that numbers of any length compare exactly. */
juce::String leadingNumber (const juce::String& part)
{
    int end = 0;
    while (end < part.length() && part[end] >= '0' && part[end] <= '9')
        ++end;
    int start = 0;
    while (start < end && part[start] == '0')
        ++start;
    return part.substring (start, end);
}

int compareNumbers (const juce::String& a, const juce::String& b)
{
    if (a.length() != b.length())
        return a.length() < b.length() ? -1 : 1;
    return a.compare (b);
}

juce::StringArray splitAtDots (const juce::String& text)
{
    juce::StringArray parts;
    if (text.isEmpty())
        return parts;
    int start = 0;
    for (;;)
    {
        auto dot = text.indexOfChar (start, '.');
        if (dot < 0)
        {
            parts.add (text.substring (start));
            return parts;
        }
        parts.add (text.substring (start, dot));
        start = dot + 1;
    }
}
/** A local setup file delivered as a reply would be: the same sink, the same bounds and
    checks afterwards. */
network::HttpReply readLocalFile (const juce::File& file, network::BodySink& sink)
{
    network::HttpReply reply;
    juce::FileInputStream in (file);
    if (! in.openedOk() || file.isDirectory())
        return reply;
    reply.outcome = network::HttpReply::Outcome::complete;
    reply.status = 200;
    reply.headers.emplace_back ("Content-Length", juce::String (in.getTotalLength()));
    if (! sink.accepts (reply))
        return reply;
    juce::HeapBlock<char> block (blockSize);
    for (;;)
    {
        const auto n = in.read (block.get(), blockSize);
        if (n <= 0)
            break;
        if (! sink.write (block.get(), (size_t) n))
        {
            reply.outcome = network::HttpReply::Outcome::refused;
            break;
        }
    }
    if (in.getStatus().failed())
        reply.outcome = network::HttpReply::Outcome::broken;
    return reply;
}
} // namespace

struct Updater::DownloadJob
{
    Updater* updater = nullptr;
    core::ReceiverGuard guard;
    juce::String url, expectedDigest, version;
    juce::int64 expectedSize = 0;
    juce::File target;
    // Set only when the manifest itself was a local file: an address that came from the
    // network is fetched over HTTP(S) alone.
    juce::File localSource;
    bool dryRun = false;
    std::vector<int> resumeBackoffMs;
    std::atomic<bool> cancelled { false };

    // Only the message thread calls, moves or clears these; the download thread never touches them.
    std::function<void()> onProgress;
    std::function<void (bool, const juce::String&)> onDone;
};

Updater::Settings Updater::standardSettings()
{
    Settings settings;
    settings.runningVersion = version::appVersion();
    settings.launchSetupProgram = [] (const juce::File& program, const juce::StringArray& switches)
    { return platform::startSetupProgram (program, switches); };
    settings.quitApplication = []
    {
        if (juce::JUCEApplicationBase::getInstance() != nullptr)
            juce::JUCEApplicationBase::quit();
    };
    return settings;
}

Updater::Updater() : Updater (standardSettings()) {}

Updater::Updater (Settings given)
    : settings (std::move (given)),
      manifest (settings.offeredManifest),
      manifestIsLocal (settings.offeredFromLocalFile),
      progress (settings.downloadProgress),
      error (settings.lastError)
{
}

Updater::~Updater()
{
    guard.cut();
    for (auto& folder : dryRunFolders)
        if (platform::isOwnedPrivateFolder (folder))
            folder.deleteRecursively();
}

void Updater::removeLeftoverDownloads()
{
    const auto temp = platform::temporaryFolder();
    if (temp == juce::File())
        return;
    for (auto& folder : temp.findChildFiles (juce::File::findDirectories, false, "OSKEL-Ruzaviz-setup-*", juce::File::FollowSymlinks::no))
        if (platform::isOwnedPrivateFolder (folder))
            folder.deleteRecursively();
}

bool Updater::isWorking() const
{
    return checkWorker.running() + downloadWorker.running() > 0;
}

juce::String Updater::manifestUrl()
{
    juce::String value;
    if (platform::environmentVariableExists ("OSKEL_DIRADOZ_MANIFEST", value))
        return value;
    return siteBaseUrl() + platform::updateManifestPath();
}

juce::File Updater::setupProgramFile (const juce::String& version)
{
    auto folder = platform::temporaryFolder();
    if (folder == juce::File())
        return {};
    return folder.getChildFile (platform::setupProgramFileName (version));
}

juce::int64 Updater::manifestSize (const juce::var& size)
{
    // The framework turns a double into an integer with a plain cast, which is
    // undefined beyond 64 bits (and for "not a number"): a manifest saying 4e96
    // must not decide what the download does.
    if (size.isDouble())
    {
        const auto value = static_cast<double> (size);
        return value >= 0.0 && value < 9.0e18 ? static_cast<juce::int64> (value) : 0;
    }
    return static_cast<juce::int64> (size);
}

juce::StringArray Updater::setupSwitches()
{
    return { "/SILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/CLOSEAPPLICATIONS", "/RELAUNCH" };
}

bool Updater::isNewerVersion (const juce::String& offered, const juce::String& running)
{
    // The offered version names the downloaded file, so nothing but numbers and dots may pass.
    auto offeredParts = splitAtDots (offered);
    if (offeredParts.isEmpty())
        return false;
    for (auto& part : offeredParts)
        if (! isDigits (part))
            return false;

    auto runningParts = splitAtDots (running);
    auto count = juce::jmax (offeredParts.size(), runningParts.size());
    for (int i = 0; i < count; ++i)
    {
        auto order = compareNumbers (leadingNumber (offeredParts[i]), leadingNumber (runningParts[i]));
        if (order != 0)
            return order > 0;
    }
    return false;
}

void Updater::checkForUpdate (std::function<void()> onChecked)
{
    auto address = manifestUrl();
    auto receiver = guard;

    auto callback = std::make_shared<std::function<void()>> (std::move (onChecked));
    const bool local = localFileOf (address) != juce::File();
    auto apply = [this, callback, local] (const juce::var& result)
    {
        if (result.getDynamicObject() != nullptr)
        {
            manifest = result;
            manifestIsLocal = local;
        }
        core::SupportLog::add ("update check: " + (isUpdateAvailable() ? "version " + updateVersion() + " offered" : juce::String ("nothing offered")));
        if (*callback)
            (*callback)();
    };

    auto started = checkWorker.start ([address, receiver, apply] (network::HttpClient& client, const network::BackgroundRequest::Post&)
                                      {
                                          auto result = fetchManifest (client, address);
                                          receiver.post ([apply, result]
                                                         { apply (result); }); });
    if (! started)
        receiver.post ([apply]
                       { apply ({}); });
}

void Updater::cancelUpdate()
{
    if (runningDownload == nullptr || runningDownload->cancelled.load())
        return;
    runningDownload->cancelled = true;
    downloadWorker.abortAll();
}

bool Updater::isUpdateAvailable() const
{
    if (manifest.getDynamicObject() == nullptr)
        return false;
    if (manifest["url"].toString().isEmpty())
        return false;
    return isNewerVersion (manifest["version"].toString(), settings.runningVersion);
}

juce::String Updater::updateVersion() const
{
    return manifest["version"].toString();
}

void Updater::startUpdate (std::function<void()> onProgress, std::function<void (bool, const juce::String&)> onDone)
{
    if (progress >= 0.0 || ! isUpdateAvailable())
        return;

    progress = 0.0;
    error.clear();

    auto job = std::make_shared<DownloadJob>();
    job->updater = this;
    job->guard = guard;
    job->url = manifest["url"].toString();
    job->expectedDigest = manifest["sha256"].toString().toLowerCase();
    job->version = manifest["version"].toString();
    job->expectedSize = manifestSize (manifest["size"]);
    job->target = setupProgramFile (job->version);
    if (manifestIsLocal)
        job->localSource = localFileOf (job->url);
    job->dryRun = platform::environmentVariable ("OSKEL_UPDATE_DRYRUN").isNotEmpty();
    job->resumeBackoffMs = settings.resumeBackoffMs;
    job->onProgress = std::move (onProgress);
    job->onDone = std::move (onDone);
    runningDownload = job;
    core::SupportLog::add ("update download of version " + job->version + " started");

    if (! downloadWorker.start ([job] (network::HttpClient& client, const network::BackgroundRequest::Post&)
                                { download (client, job); }))
        postFinish (job, false, downloadFailedMessage (0));
}

void Updater::download (network::HttpClient& client, std::shared_ptr<DownloadJob> job)
{
    // In a new folder of its own: a file or link someone planted at the name in a
    // shared temporary folder is never written through, nor started.
    if (job->target != juce::File())
        job->target = platform::createFileInNewPrivateFolder (job->target.getParentDirectory(), "OSKEL-Ruzaviz-setup-",
                                                              job->target.getFileName());
    if (job->target == juce::File())
    {
        postFinish (job, false, job->url.isEmpty() ? downloadFailedMessage (0) : juce::String (writeFailedMessage));
        return;
    }

    auto out = std::make_unique<juce::FileOutputStream> (job->target, writeBufferSize);
    if (! out->openedOk() || ! out->setPosition (0) || out->truncate().failed())
    {
        out.reset();
        job->target.getParentDirectory().deleteRecursively();
        postFinish (job, false, writeFailedMessage);
        return;
    }

    network::DownloadSink::Limits limits;
    limits.announced = job->expectedSize;
    limits.freeSpace = [folder = job->target.getParentDirectory()]
    { return folder.getBytesFreeOnVolume(); };
    limits.rewind = [&out]
    { return out->setPosition (0) && out->truncate().wasOk(); };
    // One report per block received, at the block's end, however the network slices the bytes.
    juce::int64 reported = 0;
    network::DownloadSink sink (*out, limits, [&job, &reported] (juce::int64 received, juce::int64 expected)
                                {
                                    if (expected < 1)
                                        return;
                                    auto mark = received >= expected ? received : received - received % blockSize;
                                    if (mark > reported)
                                    {
                                        reported = mark;
                                        postProgress (job, (double) mark / (double) expected);
                                    } });

    network::HttpRequest request;
    request.url = job->url;
    // A cache on the way keeps the old program under a name that a new release reuses.
    request.headers.add ("Cache-Control: no-cache");
    request.connectTimeoutMs = downloadTimeoutMs;
    const auto reply = job->localSource != juce::File()
                           ? readLocalFile (job->localSource, sink)
                           : network::downloadResuming (client, request, sink, job->resumeBackoffMs, [&job]
                                                        { return job->guard.isCut(); });

    const bool writeFailed = ! network::closeDownloadedFile (out, job->target, sink, reply);

    // Whatever ends the download short of a verified program takes the partial file, and the
    // private folder made for it, with it.
    auto failWith = [&job] (const juce::String& message)
    {
        job->target.getParentDirectory().deleteRecursively();
        postFinish (job, false, message);
    };

    if (reply.outcome == network::HttpReply::Outcome::aborted || job->guard.isCut())
    {
        job->target.getParentDirectory().deleteRecursively();
        if (job->cancelled.load())
            postFinish (job, false, cancelledMessage);
        return;
    }
    if (reply.status != 200)
        return failWith (downloadFailedMessage (reply.status));
    if (writeFailed)
        return failWith (writeFailedMessage);
    if (sink.stopReason() == network::DownloadSink::Stop::tooLong || sink.stopReason() == network::DownloadSink::Stop::badRange
        || reply.outcome == network::HttpReply::Outcome::unsupported)
        return failWith (damagedMessage);

    // A setup program without a digest to compare is never started: its bytes are whatever
    // the network delivered.
    if (job->expectedDigest.isEmpty())
        return failWith (unverifiableMessage);
    if (digest::sha256OfFile (job->target) != job->expectedDigest)
        return failWith (damagedMessage);
    postFinish (job, true, {});
}

void Updater::postProgress (const std::shared_ptr<DownloadJob>& job, double fraction)
{
    job->guard.post ([job, fraction]
                     {
                                         auto& self = *job->updater;
                                         if (self.progress < 0.0)
                                             return;
                                         self.progress = juce::jlimit (0.0, 0.99, fraction);
                                         if (job->onProgress)
                                             job->onProgress(); });
}

void Updater::postFinish (const std::shared_ptr<DownloadJob>& job, bool ok, const juce::String& message)
{
    job->guard.post ([job, ok, message]
                     { job->updater->finishDownload (*job, ok, message); });
}

struct Updater::SignWait
{
    Updater* updater = nullptr;
    core::ReceiverGuard guard;
    juce::File sign;
    juce::String version;
    juce::uint32 deadline = 0;
    std::function<void (bool, const juce::String&)> onDone;
};

void Updater::finishDownload (DownloadJob& job, bool ok, const juce::String& message)
{
    // Taken out here so that the callbacks die on the message thread, whichever thread lets go
    // of the job last.
    auto onDone = std::move (job.onDone);
    job.onDone = nullptr;
    job.onProgress = nullptr;

    progress = -1.0;
    runningDownload.reset();

    auto report = [&onDone] (bool success, const juce::String& text)
    {
        if (onDone)
            onDone (success, text);
    };

    if (! ok && job.cancelled.load())
    {
        core::SupportLog::add ("update download cancelled");
        report (false, message);
        return;
    }
    if (! ok)
    {
        core::SupportLog::add ("update download failed: " + message);
        error = message;
        report (false, message);
        return;
    }

    if (job.dryRun)
    {
        core::SupportLog::add ("update downloaded and checked, setup program not started (dry run)");
        dryRunFolders.add (job.target.getParentDirectory());
        report (true, "dry run: " + job.target.getFullPathName());
        return;
    }

    const auto sign = platform::setupSignFile (job.target);
    auto started = job.target.getFullPathName().isNotEmpty() && job.target.existsAsFile()
                   && settings.launchSetupProgram != nullptr && settings.launchSetupProgram (job.target, setupSwitches());
    core::SupportLog::add (started ? "update setup program started" : "update setup program failed to start");
    if (! started)
    {
        error = startFailedMessage;
        report (false, startFailedMessage);
        return;
    }

    auto wait = std::make_shared<SignWait>();
    wait->updater = this;
    wait->guard = guard;
    wait->sign = sign;
    wait->version = job.version;
    wait->onDone = std::move (onDone);
    wait->deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, settings.setupSignTimeoutMs);
    // Until the setup program has shown that it runs, the update is still under way: the
    // window keeps the download's state, and nothing else starts one.
    if (sign != juce::File())
        progress = 0.99;
    awaitSetupSign (wait);
}

void Updater::awaitSetupSign (std::shared_ptr<SignWait> wait)
{
    if (wait->guard.isCut())
        return;
    auto& self = *wait->updater;

    // The sign's first line is "started" once the setup program has unpacked and found it can
    // install; anything else there is the reason it gave up.
    juce::String answer;
    if (wait->sign == juce::File())
        answer = "started";
    else if (wait->sign.existsAsFile())
        answer = wait->sign.loadFileAsString().upToFirstOccurrenceOf ("\n", false, false).trim();
    const bool timedOut = answer.isEmpty() && juce::Time::getMillisecondCounter() >= wait->deadline;
    if (answer.isEmpty() && ! timedOut)
    {
        juce::Timer::callAfterDelay (signPollMs, [wait]
                                     { awaitSetupSign (wait); });
        return;
    }

    self.progress = -1.0;
    auto onDone = std::move (wait->onDone);
    wait->onDone = nullptr;
    if (answer != "started")
    {
        core::SupportLog::add ("update setup program did not begin: "
                               + (timedOut ? "no sign within " + juce::String (self.settings.setupSignTimeoutMs) + " ms" : answer));
        self.error = startFailedMessage;
        if (onDone)
            onDone (false, startFailedMessage);
        return;
    }

    if (wait->sign != juce::File())
        core::SupportLog::add ("update setup program began");
    // Copied first: `onDone` may well destroy this Updater.
    auto quit = self.settings.quitApplication;
    if (onDone)
        onDone (true, "Installing Ruzaviz " + wait->version + "...");
    juce::Timer::callAfterDelay (quitDelayMs, [quit]
                                 {
                                     if (quit)
                                         quit(); });
}
