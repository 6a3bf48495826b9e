#include "install/Installer.h"

#include <juce_events/juce_events.h>

#include "core/SupportLog.h"
#include "install/LoadCheck.h"
#include "install/PackagePlacement.h"
#include "products/InstalledRegistry.h"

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
    stopThread (5000);
    removeListener (this);
}

void Installer::start (const Product& productToInstall, const juce::var& credentialToSend, ProgressCallback progress,
                       DoneCallback done)
{
    stopThread (3000);

    product = productToInstall;
    credential = credentialToSend;
    onProgress = std::move (progress);
    onDone = std::move (done);

    runningJob = ++jobNumber;
    busy = true;
    startThread();
}

bool Installer::isBusy() const
{
    return busy;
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
    // `busy` is cleared on the message thread just before the completion runs, so the
    // completion handler already sees the installer idle and can start the next job,
    // while a refresh that comes earlier still sees it busy.
    post ([this, job = runningJob, callback = onDone, ok, versionOrError]
          {
              if (job == jobNumber)
                  busy = false;
              if (callback != nullptr)
                  callback (ok, versionOrError); });
}

void Installer::run()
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
        activeDownload = &download;
    }
    juce::String error;
    const bool fetched = download.fetch ([this]
                                         { return threadShouldExit(); },
                                         reportProgress, error);
    {
        const juce::ScopedLock sl (downloadLock);
        activeDownload = nullptr;
    }
    if (! fetched)
    {
        const bool mismatch = error == PackageDownload::damaged;
        SupportLog::add ("install " + product.id + " failed in the download, digest "
                         + (mismatch ? "mismatch" : "not checked") + ": " + error);
        finish (false, error);
        return;
    }
    const auto package = "install " + product.id + " version " + download.version() + " size "
                         + juce::String (download.packageFile().getSize()) + " bytes, "
                         + (download.digestChecked() ? "digest checked" : "no digest announced");

    // Leave the old bundle alone when the owner is going away: being killed half-way
    // through the placement would be worse than not installing.
    if (threadShouldExit())
    {
        download.discardPackage();
        finish (false, PackageDownload::cancelled);
        return;
    }

    // Recorded under the install lock, so another process's install of the same
    // product cannot come between the bundle and its version.
    const auto version = download.version();
    const bool placed = installPackage (download.packageFile(), product, error, [&] (juce::String& notRecorded)
                                        { return recordInstalledVersion (product.id, version, notRecorded); });
    // The package goes before the completion is posted, so no one sees it linger.
    download.discardPackage();
    if (! placed)
    {
        SupportLog::add (package + ", failed: " + error);
        finish (false, error);
        return;
    }
    SupportLog::add (package + ", installed");

    // The files stay installed either way; a module that does not load is told as a
    // failure, so the message stays in view and the rest of the queue waits for the person.
    const auto check = LoadCheck (loadCheckSettings).run (bundleFile (product), [this]
                                                          { return threadShouldExit(); });
    SupportLog::add (LoadCheck::logLine (product.id, check));
    if (! check.loads)
    {
        finish (false, LoadCheck::afterInstall (product.name, version, check));
        return;
    }

    reportProgress (1.0);
    finish (true, download.version());
}
