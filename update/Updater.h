#pragma once

#include <functional>
#include <juce_core/juce_core.h>

#include "core/ReceiverGuard.h"
#include "network/BackgroundRequest.h"
#include "network/ResumingDownload.h"
#include "platform/SetupProgram.h"
#include "update/ManifestSignature.h"

namespace update
{
/** The application's self-update state: the last good manifest, the download's progress
    and the last failure. Everything here belongs to the message thread; background work
    posts its results through a guard that the destructor cuts. */
class Updater
{
public:
    /** What an `Updater` is given instead of reaching for the real thing; production code
        takes `standardSettings`, tests replace the parts they watch. */
    struct Settings
    {
        /** The version compared against the manifest's. */
        juce::String runningVersion;

        /** Whose signature makes a manifest count; none trusted, none counts. */
        UpdateKeys updateKeys;

        /** Starts the verified setup program; null when it did not start. Message thread. */
        std::function<std::shared_ptr<platform::StartedSetup> (const juce::File& program, const juce::StringArray& switches)> launchSetupProgram;

        /** Asked 300 ms after the setup program has shown that it runs, so that it can replace
            our files. Copied when the timer is set, so it runs even when this `Updater` is gone
            by then. */
        std::function<void()> quitApplication;

        /** The pauses before each continuation of a cut download (see `network::downloadResuming`). */
        std::vector<int> resumeBackoffMs = network::resumeBackoffMs;

        /** How long a started setup program has to show that it runs (its sign file, see
            `platform::setupSignFile`) before the update counts as not started and the
            application stays. The wait is a timer of the message thread; the download counts
            as running until it ends. */
        int setupSignTimeoutMs = 10000;

        /** The state to start from: the manifest a check accepted (void: none yet), whether it
            came from a local file address, the download's fraction (below 0: none runs) and
            the last failure. */
        juce::var offeredManifest;
        bool offeredFromLocalFile = false;
        double downloadProgress = -1.0;
        juce::String lastError;
    };

    /** The application's own: its version, the keys it was built to trust,
        `platform::startSetupProgram`, and a quit that asks the running application to end. */
    static Settings standardSettings();

    Updater();
    explicit Updater (Settings settings);
    ~Updater();

    /** Starts one manifest fetch; `onChecked` runs on the message thread when it ends,
        unless this `Updater` has been destroyed meanwhile. A manifest without a good
        signature by a trusted key counts as no manifest. Called on the message thread. */
    void checkForUpdate (std::function<void()> onChecked);

    /** True when the manifest names a newer version than the running one and a setup program
        to fetch. Only versions of decimal numbers joined by dots count: the version becomes part
        of a file name. Message thread. */
    bool isUpdateAvailable() const;

    /** The manifest's "version" text; empty without a manifest. Message thread. */
    juce::String updateVersion() const;

    /** The running download's fraction, 0 to 1; below 0 while none runs. Message thread. */
    double downloadProgress() const { return progress; }

    /** True from `startUpdate` until its `onDone`. Message thread. */
    bool isDownloading() const { return progress >= 0.0; }

    /** Why the last download failed; empty before one fails and after one succeeds. Message thread. */
    juce::String lastError() const { return error; }

    /** Starts the download of the offered setup program; refused (no callback ever) while one
        runs or when no update is offered. Called on the message thread; `onProgress` and `onDone`
        arrive on the message thread, `onDone` exactly once per started download unless this
        `Updater` has been destroyed meanwhile. */
    void startUpdate (std::function<void()> onProgress, std::function<void (bool ok, const juce::String& message)> onDone);

    /** True while a download runs that `cancelUpdate` can still end: not once the checked
        program has been started and its sign is awaited, nor after a Cancel. Message thread. */
    bool canCancel() const;

    /** Ends the running download without waiting for it: its `onDone` reports false with
        `cancelledMessage` once the partial file is gone, and no failure is recorded (the
        offer stands). Nothing happens while none runs. Message thread. */
    void cancelUpdate();

    static constexpr const char* cancelledMessage = "Cancelled.";

    /** `OSKEL_DIRADOZ_MANIFEST` when it exists, else the web site's manifest for this system
        ("/downloads/diradoz.json" on Windows, "/downloads/diradoz-linux.json" on Linux). */
    static juce::String manifestUrl();

    /** Where a download of the given version goes: the download writes a file of this
        name into a new private folder of its own beside it. */
    static juce::File setupProgramFile (const juce::String& version);

    /** Deletes the private folders earlier downloads left in the temporary folder (this
        user's own only); the window calls it when it starts. Message thread. */
    static void removeLeftoverDownloads();

    /** True when `offered` is made of decimal numbers joined by dots and is numerically greater
        than `running`, compared part by part with missing parts counting as 0. */
    static bool isNewerVersion (const juce::String& offered, const juce::String& running);

    /** The manifest's "size" as the framework reads it as an integer, except that a
        fractional number outside 0 to 9e18 (or not a number) counts as 0. */
    static juce::int64 manifestSize (const juce::var& size);

    /** The switches that make the setup program install without questions and restart us. */
    static juce::StringArray setupSwitches();

    /** The last manifest a check accepted (void before one); what the offer is read from. Message thread. */
    const juce::var& offeredManifest() const { return manifest; }

    /** True while a manifest fetch or a download has not returned yet. Message thread. */
    bool isWorking() const;

private:
    Settings settings;
    // Written by the check and the download, read through the functions above.
    juce::var manifest;
    // The manifest came from a local file address, and so may name a local setup file.
    bool manifestIsLocal = false;
    double progress = -1.0;
    // The started setup program's sign is awaited: the download is over, nothing to cancel.
    bool awaitingSetup = false;
    juce::String error;

    struct DownloadJob;
    static void download (network::HttpClient& client, std::shared_ptr<DownloadJob> job);
    static void postProgress (const std::shared_ptr<DownloadJob>& job, double fraction);
    static void postFinish (const std::shared_ptr<DownloadJob>& job, bool ok, const juce::String& message);
    void finishDownload (DownloadJob& job, bool ok, const juce::String& message);

    core::ReceiverGuard guard;
    /** The download running now; empty while none runs. */
    std::shared_ptr<DownloadJob> runningDownload;

    // Last, so that they are stopped and joined before anything else of this object goes.
    network::BackgroundRequest checkWorker;
    network::BackgroundRequest downloadWorker;

    JUCE_DECLARE_NON_COPYABLE (Updater)
};
} // namespace update
