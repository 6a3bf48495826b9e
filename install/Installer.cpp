#include "install/Installer.h"

#include <juce_events/juce_events.h>

#include "core/SupportLog.h"
#include "install/LoadCheck.h"
#include "install/PackagePlacement.h"
#include "install/PluginRemoval.h"
#include "products/InstalledRegistry.h"

namespace install
{
Installer::Installer (const juce::String& baseUrl) : Installer (baseUrl, PackageDownload::Settings {})
{
}

Installer::Installer (const juce::String& baseUrl, PackageDownload::Settings settings, LoadCheck::Settings checkSettings)
    : juce::Thread ("OSKEL installer"), serviceBaseUrl (baseUrl), downloadSettings (std::move (settings)),
      loadCheckSettings (std::move (checkSettings))
{
    addListener (this);
}

Installer::~Installer()
{
    guard.cut();
    signalThreadShouldExit();
    // Never killed: a thread killed inside the C library (a lock wait, a write) takes the
    // process with it. Every wait of the job watches the flag just set.
    waitForThreadToExit (-1);
    removeListener (this);
}

void Installer::joinFinishedJob()
{
    // The job's last act was to post its completion, which has just been handled: what
    // is left of `run` is a return.
    waitForThreadToExit (-1);
}

void Installer::start (const products::Product& productToInstall, const juce::var& credentialToSend, ProgressCallback progress,
                       DoneCallback done)
{
    // The older form is a view of the facts: the fraction, and the version or the
    // sentence of what failed. A module that does not load is still a success.
    JobCallbacks callbacks;
    if (progress != nullptr)
        callbacks.onProgress = [progress, last = std::make_shared<double> (-1.0)] (const JobProgress& now)
        {
            // A chunk of a reply without a length moves no bar, and a new stage at the same
            // fraction is no news for it.
            const bool unsized = now.stage == JobProgress::Stage::downloading && now.totalBytes <= 0;
            if (now.stage == JobProgress::Stage::waiting || unsized || now.fraction == *last)
                return;
            *last = now.fraction;
            progress (now.fraction);
        };
    if (done != nullptr)
        callbacks.onDone = [done, name = productToInstall.name] (const JobResult& result)
        { done (result.ok, result.ok ? result.version : PackageDownload::messageFor (result.failure, name)); };
    start (productToInstall, credentialToSend, std::move (callbacks));
}

void Installer::start (const products::Product& productToInstall, const juce::var& credentialToSend, JobCallbacks callbacks)
{
    if (isBusy())
        return;
    joinFinishedJob();

    kind = Kind::install;
    product = productToInstall;
    credential = credentialToSend;
    job = std::move (callbacks);
    onDone = nullptr;

    jobState = State::downloading;
    startThread();
}

void Installer::startRemoval (const products::Product& productToRemove, DoneCallback done)
{
    if (isBusy())
        return;
    joinFinishedJob();

    kind = Kind::removal;
    product = productToRemove;
    credential = juce::var();
    job = {};
    onDone = std::move (done);

    jobState = State::removing;
    startThread();
}

void Installer::cancel()
{
    if (jobState != State::downloading)
        return;
    jobState = State::cancelling;
    signalThreadShouldExit();
}

void Installer::exitSignalSent()
{
    const juce::ScopedLock sl (downloadLock);
    if (activeDownload != nullptr)
        activeDownload->cancel();
}

void Installer::post (std::function<void()> report)
{
    guard.post (std::move (report));
}

void Installer::finish (bool ok, const juce::String& versionOrError)
{
    // Idle again on the message thread just before the completion runs, so the completion
    // handler already sees the installer idle and can start the next job, while a refresh
    // that comes earlier still sees it busy. The completion is the job's last report, so
    // no report of an earlier job can meet a later one's state.
    post ([this, callback = onDone, ok, versionOrError]
          {
              jobState = State::idle;
              if (callback != nullptr)
                  callback (ok, versionOrError); });
}

void Installer::finish (const JobResult& result)
{
    post ([this, callback = job.onDone, result]
          {
              jobState = State::idle;
              if (callback != nullptr)
                  callback (result); });
}

void Installer::report (const JobProgress& progress)
{
    post ([this, callback = job.onProgress, progress]
          {
              // A stage that is too late for a Cancel ends the downloading state.
              if (progress.stage != JobProgress::Stage::downloading && progress.stage != JobProgress::Stage::waiting
                  && jobState == State::downloading)
                  jobState = State::placing;
              if (callback != nullptr)
                  callback (progress); });
}

void Installer::run()
{
    if (kind == Kind::removal)
        runRemoval();
    else
        runInstall();
}

void Installer::runRemoval()
{
    juce::String error;
    const bool removed = removePlugin (product, error, removalLockWaitMs);
    finish (removed, error);
}

void Installer::runInstall()
{
    JobResult result;
    auto fail = [&] (JobFailure failure)
    {
        result.failure = std::move (failure);
        finish (result);
    };
    auto failOf = [] (JobFailure::Kind what)
    {
        JobFailure failure;
        failure.kind = what;
        return failure;
    };

    PackageDownload download (serviceBaseUrl, product, credential, downloadSettings);
    {
        const juce::ScopedLock sl (downloadLock);
        // A stop signalled before the registration would find nothing to abort.
        if (! threadShouldExit())
            activeDownload = &download;
    }
    juce::String error;
    const bool fetched = ! threadShouldExit() && download.fetch ([this]
                                                                 { return threadShouldExit(); },
                                                                 nullptr, error, [this] (const JobProgress& now)
                                                                 { report (now); });
    {
        const juce::ScopedLock sl (downloadLock);
        activeDownload = nullptr;
    }
    if (! fetched)
    {
        auto failure = download.failure();
        if (threadShouldExit() || ! failure.failed())
        {
            download.discardPackage();
            failure = failOf (JobFailure::Kind::cancelled);
        }
        core::SupportLog::add ("install " + product.id + " failed in the download (" + JobFailure::logName (failure.kind)
                               + "): " + PackageDownload::messageFor (failure, product.name));
        fail (failure);
        return;
    }
    result.version = download.version();
    const auto package = "install " + product.id + " version " + download.version() + " size "
                         + juce::String (download.packageFile().getSize()) + " bytes, "
                         + (download.digestChecked() ? "digest checked" : "no digest announced");

    // Leave the old bundle alone when the owner is going away or the person cancelled.
    if (threadShouldExit())
    {
        download.discardPackage();
        core::SupportLog::add (package + ", cancelled before the placement");
        fail (failOf (JobFailure::Kind::cancelled));
        return;
    }
    JobProgress placing;
    placing.stage = JobProgress::Stage::placing;
    placing.fraction = 0.95;
    report (placing);

    // Recorded under the install lock, so another process's install of the same
    // product cannot come between the bundle and its version.
    const auto version = download.version();
    const bool placed = download.place (error, [&] (juce::String& notRecorded)
                                        { return products::recordInstalledVersion (product.id, version, notRecorded); });
    // The package goes before the completion is posted, so no one sees it linger.
    download.discardPackage();
    if (! placed)
    {
        // A stop in the lock wait or between unpacked entries leaves the folder as it was.
        auto failure = failOf (JobFailure::Kind::placement);
        failure.text = error;
        if (threadShouldExit())
            failure = failOf (JobFailure::Kind::cancelled);
        core::SupportLog::add (package + ", failed (" + JobFailure::logName (failure.kind) + "): " + error);
        fail (failure);
        return;
    }
    core::SupportLog::add (package + ", installed");

    // The files stay installed either way: a module that does not load is what the check
    // found, not a failure of the install, so the queue goes on with the next product.
    JobProgress checking = placing;
    checking.stage = JobProgress::Stage::checking;
    report (checking);
    result.check = LoadCheck (loadCheckSettings).run (products::bundleFile (product), [this]
                                                      { return threadShouldExit(); });
    result.checked = true;
    core::SupportLog::add (LoadCheck::logLine (product.id, result.check));

    JobProgress done = checking;
    done.fraction = 1.0;
    report (done);
    result.ok = true;
    finish (result);
}
} // namespace install
