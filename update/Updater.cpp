/*
 * Finds out from a signed manifest whether a newer version exists, downloads its setup program and
 * hands a verified one to launchSetupProgram. checkForUpdate and startUpdate give the slow work to
 * one background worker each; the workers do not touch the updater's fields but post their results
 * through guard, to be applied on the message thread. A progress of 0 or more marks an update as
 * under way, from startUpdate to the end of the wait for the setup program's sign, and blocks a
 * second one. What a download needs travels in a shared DownloadJob, whose end is settled in
 * finishDownload.
 */
#include "update/Updater.h"

#include "core/SupportLog.h"
#include "network/ServiceUrls.h"
#include "platform/Environment.h"
#include "platform/FileModes.h"
#include "platform/KnownFolders.h"
#include "platform/ServicePlatform.h"
#include "platform/SetupProgram.h"
#include "update/ManifestCheck.h"
#include "update/SetupDownload.h"
#include "update/SetupLaunch.h"
#include "version/AppVersion.h"

#include <atomic>
#include <juce_events/juce_events.h>

namespace update
{
namespace
{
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
    // The running version is not checked for digits beforehand, so a part may hold other text:
    // "007rc2" gives "7", and a part that starts with no digit counts as zero.
    int end = 0;
    while (end < part.length() && part[end] >= '0' && part[end] <= '9')
        ++end;
    int start = 0;
    while (start < end && part[start] == '0')
        ++start;
    return part.substring (start, end);
}

// Both texts must come from leadingNumber: without leading zeros the longer number is the greater
// ("10" beats "9"), and at equal length text order is number order. Nothing is converted to an
// integer, so nothing can overflow.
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
} // namespace

// Shared by the message thread and the download thread, and may outlive the updater. Hence the raw
// updater pointer may be followed only inside a function posted through guard, which does not run
// once the guard is cut. The cancelled flag is atomic because one thread sets it while the other
// polls it.
struct Updater::DownloadJob
{
    Updater* updater = nullptr;
    core::ReceiverGuard guard;
    SetupOrder order;
    juce::String version;
    bool dryRun = false;
    std::atomic<bool> cancelled { false };
    // Written by the download thread before it posts its end, read on the message thread after.
    juce::File program;

    // Only the message thread calls, moves or clears these; the download thread never touches them.
    std::function<void()> onProgress;
    std::function<void (bool, const juce::String&)> onDone;
};

Updater::Settings Updater::standardSettings()
{
    Settings settings;
    settings.runningVersion = version::appVersion();
    settings.updateKeys = builtInUpdateKeys();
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

// settings is declared first in the class, so it is filled first; the other members read from it
// and not from given, which has been moved from by then.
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
    // A checked setup program stays where the status line said it is, after a dry run
    // too: the next start of the window clears it.
    guard.cut();
}

void Updater::removeLeftoverDownloads()
{
    const auto temp = platform::temporaryFolder();
    if (temp == juce::File())
        return;
    // A matching name is not enough to delete a folder: the temporary folder can be shared with
    // other users, so ownership is tested as well, and symbolic links are not followed.
    for (auto& folder : temp.findChildFiles (juce::File::findDirectories, false, "OSKEL-Ruzaviz-setup-*", juce::File::FollowSymlinks::no))
        if (platform::isOwnedPrivateFolder (folder))
            folder.deleteRecursively();
}

bool Updater::isWorking() const
{
    // Counts the workers only, so this can be false while isDownloading is still true, during the
    // wait for the setup program's sign.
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
        // "Not a number" fails the first comparison and gives 0. The upper bound lies just below
        // 2^63, about 9.22e18, so the cast fits; 1234.7 becomes 1234.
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
    // An empty part is refused too, so "1..2" and "1.2." do not count as versions, nor does
    // "2.0-rc".
    for (auto& part : offeredParts)
        if (! isDigits (part))
            return false;

    auto runningParts = splitAtDots (running);
    auto count = juce::jmax (offeredParts.size(), runningParts.size());
    // An index past the end yields an empty string, which compares as zero: "1.2" against "1.2.0"
    // is equal and so not newer. "1.10" against "1.9" is decided at the second part, where 10 is
    // greater.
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
    // Holds a bare this, so it may run only through the receiver's post. The callback runs after a
    // failed fetch as well, and manifestIsLocal changes only together with the manifest it
    // describes.
    auto apply = [this, callback, local] (const FetchedManifest& result)
    {
        if (result.manifest.getDynamicObject() != nullptr)
        {
            manifest = result.manifest;
            manifestIsLocal = local;
        }
        // An unsigned manifest is left as a failed fetch is: the last good one stands.
        if (result.signatureNote.isNotEmpty())
            core::SupportLog::add ("update check: manifest ignored: " + result.signatureNote);
        core::SupportLog::add ("update check: " + (isUpdateAvailable() ? "version " + updateVersion() + " offered" : juce::String ("nothing offered")));
        if (*callback)
            (*callback)();
    };

    auto started = checkWorker.start ([address, receiver, apply, keys = settings.updateKeys] (network::HttpClient& client, const network::BackgroundRequest::Post&)
                                      {
                                          auto result = fetchManifest (client, address, keys);
                                          receiver.post ([apply, result]
                                                         { apply (result); }); });
    // An empty result takes the path of a failed fetch: the last good manifest stands and
    // onChecked still runs.
    if (! started)
        receiver.post ([apply]
                       { apply ({}); });
}

bool Updater::canCancel() const
{
    return isDownloading() && ! awaitingSetup && ! (runningDownload != nullptr && runningDownload->cancelled.load());
}

void Updater::cancelUpdate()
{
    if (runningDownload == nullptr || runningDownload->cancelled.load())
        return;
    // The flag goes up before the abort, so that the download, once its request is broken off,
    // already finds the stop asked for. The job and progress stay until finishDownload handles the
    // end.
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

    // The job gets its own copies of the manifest's values, so a check that accepts another
    // manifest meanwhile does not change a download under way.
    auto job = std::make_shared<DownloadJob>();
    job->updater = this;
    job->guard = guard;
    job->order.url = manifest["url"].toString();
    job->order.expectedDigest = manifest["sha256"].toString().toLowerCase();
    job->version = manifest["version"].toString();
    job->order.expectedSize = manifestSize (manifest["size"]);
    job->order.target = setupProgramFile (job->version);
    // Only a manifest that was itself read from a local file may name a local setup file; for a
    // fetched one localSource stays unset, whatever its url says.
    if (manifestIsLocal)
        job->order.localSource = localFileOf (job->order.url);
    // Any non-empty value turns the dry run on, "0" included.
    job->dryRun = platform::environmentVariable ("OSKEL_UPDATE_DRYRUN").isNotEmpty();
    job->order.resumeBackoffMs = settings.resumeBackoffMs;
    job->onProgress = std::move (onProgress);
    job->onDone = std::move (onDone);
    runningDownload = job;
    core::SupportLog::add ("update download of version " + job->version + " started");

    // When the worker does not start, the failure is posted like any other end, so progress is
    // reset and onDone still runs.
    if (! downloadWorker.start ([job] (network::HttpClient& client, const network::BackgroundRequest::Post&)
                                { download (client, job); }))
        postFinish (job, false, downloadFailedMessage (0));
}

void Updater::download (network::HttpClient& client, std::shared_ptr<DownloadJob> job)
{
    auto end = downloadSetupProgram (
        client, job->order, [&job] (double fraction)
        { postProgress (job, fraction); },
        [&job]
        { return job->guard.isCut() || job->cancelled.load(); });
    // A stop has two causes. A Cancel must be reported, or progress would stay at 0 or above;
    // after a cut guard there is no updater left to tell.
    if (end.kind == SetupDownloadEnd::Kind::stopped)
    {
        if (job->cancelled.load())
            postFinish (job, false, cancelledMessage);
        return;
    }
    job->program = end.program;
    postFinish (job, end.kind == SetupDownloadEnd::Kind::verified, end.message);
}

void Updater::postProgress (const std::shared_ptr<DownloadJob>& job, double fraction)
{
    job->guard.post ([job, fraction]
                     {
                                         auto& self = *job->updater;
                                         // A fraction handled after the end is dropped; it would
                                         // otherwise lift progress back to 0 or above and block
                                         // every later startUpdate. The cap below keeps 1.0 at
                                         // 0.99, since the setup program still has to start.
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

void Updater::finishDownload (DownloadJob& job, bool ok, const juce::String& message)
{
    // Taken out here so that the callbacks die on the message thread, whichever thread lets go
    // of the job last.
    auto onDone = std::move (job.onDone);
    job.onDone = nullptr;
    job.onProgress = nullptr;

    progress = -1.0;
    // Progress and job are cleared before onDone runs, so a callback that starts a new update is
    // not refused and its new job is not wiped. The job reference stays valid, because the posted
    // function still holds a share.
    runningDownload.reset();

    auto report = [&onDone] (bool success, const juce::String& text)
    {
        if (onDone)
            onDone (success, text);
    };

    // A Cancel stands until the result is handled here: a program checked in the meantime
    // is thrown away with its folder, never started.
    if (job.cancelled.load())
    {
        // The program lies in a private folder of its own, so the whole folder goes. A Cancel
        // leaves error empty, and the offer shows again instead of a failure.
        if (job.program != juce::File())
            job.program.getParentDirectory().deleteRecursively();
        core::SupportLog::add ("update download cancelled");
        report (false, cancelledMessage);
        return;
    }
    if (! ok)
    {
        core::SupportLog::add ("update download failed: " + message);
        // Set before the report, so that an onDone that reads lastError or repaints the card
        // already finds the failure.
        error = message;
        report (false, message);
        return;
    }

    if (job.dryRun)
    {
        core::SupportLog::add ("update downloaded and checked, setup program not started (dry run)");
        report (true, "dry run: " + job.program.getFullPathName());
        return;
    }

    SetupStart start;
    start.program = job.program;
    start.version = job.version;
    start.switches = setupSwitches();
    start.launch = settings.launchSetupProgram;
    start.quit = settings.quitApplication;
    start.signTimeoutMs = settings.setupSignTimeoutMs;
    // Until the setup program has shown that it runs, the update is still under way: the
    // window keeps the download's state, and nothing else starts one.
    launchSetupProgram (
        start, guard, [this]
        {
            // Progress was set to -1 above; raising it again makes startUpdate refuse, while
            // awaitingSetup makes canCancel false.
            progress = 0.99;
            awaitingSetup = true; },
        [this, onDone = std::move (onDone)] (bool began, const juce::String& text)
        {
            // Also runs when the program could not be started and no sign was awaited; both resets
            // then change nothing. Passing guard to the launch keeps this from running on a
            // destroyed updater.
            progress = -1.0;
            awaitingSetup = false;
            if (! began)
                error = text;
            if (onDone)
                onDone (began, text);
        });
}
} // namespace update
