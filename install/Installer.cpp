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
    if (isBusy())
        return;
    joinFinishedJob();

    kind = Kind::install;
    product = productToInstall;
    credential = credentialToSend;
    onProgress = std::move (progress);
    onDone = std::move (done);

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
    onProgress = nullptr;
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
    auto reportProgress = [this, callback = onProgress] (double fraction)
    {
        post ([callback, fraction]
              {
                  if (callback != nullptr)
                      callback (fraction); });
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
                                                                 reportProgress, error);
    {
        const juce::ScopedLock sl (downloadLock);
        activeDownload = nullptr;
    }
    if (! fetched)
    {
        if (threadShouldExit())
        {
            download.discardPackage();
            error = PackageDownload::cancelled;
        }
        const bool mismatch = error == PackageDownload::damaged;
        core::SupportLog::add ("install " + product.id + " failed in the download, digest "
                               + (mismatch ? "mismatch" : "not checked") + ": " + error);
        finish (false, error);
        return;
    }
    const auto package = "install " + product.id + " version " + download.version() + " size "
                         + juce::String (download.packageFile().getSize()) + " bytes, "
                         + (download.digestChecked() ? "digest checked" : "no digest announced");

    // Leave the old bundle alone when the owner is going away or the person cancelled.
    if (threadShouldExit())
    {
        download.discardPackage();
        core::SupportLog::add (package + ", cancelled before the placement");
        finish (false, PackageDownload::cancelled);
        return;
    }
    post ([this]
          {
              if (jobState != State::downloading)
                  return;
              jobState = State::placing;
              if (onStateChanged != nullptr)
                  onStateChanged(); });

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
        if (threadShouldExit())
            error = PackageDownload::cancelled;
        core::SupportLog::add (package + ", failed: " + error);
        finish (false, error);
        return;
    }
    core::SupportLog::add (package + ", installed");

    // The files stay installed either way; a module that does not load is told as a
    // failure, so the message stays in view and the rest of the queue waits for the person.
    const auto check = LoadCheck (loadCheckSettings).run (products::bundleFile (product), [this]
                                                          { return threadShouldExit(); });
    core::SupportLog::add (LoadCheck::logLine (product.id, check));
    if (! check.loads)
    {
        finish (false, LoadCheck::afterInstall (product.name, version, check));
        return;
    }

    reportProgress (1.0);
    finish (true, download.version());
}
} // namespace install
