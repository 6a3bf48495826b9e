#pragma once

#include <functional>
#include <juce_core/juce_core.h>

#include "core/ReceiverGuard.h"
#include "install/LoadCheck.h"
#include "install/PackageDownload.h"
#include "products/Product.h"

/** Runs one install job at a time on its own thread: download and verify the package,
    place the bundle, record the version, check that the bundle loads (`LoadCheck`). A
    bundle that does not load stays installed, with its version recorded, and is
    reported as a failure whose message says so. `start` and every callback belong to the
    message thread; `run` is the worker's. */
class Installer : public juce::Thread, private juce::Thread::Listener
{
public:
    using ProgressCallback = std::function<void (double fraction)>;
    using DoneCallback = std::function<void (bool ok, const juce::String& versionOrError)>;

    explicit Installer (const juce::String& serviceBaseUrl);
    /** Tests shorten the connection time-out or inject a failing output stream here, and
        choose the load check's probe and time limit. */
    Installer (const juce::String& serviceBaseUrl, PackageDownload::Settings downloadSettings,
               LoadCheck::Settings loadCheckSettings = {});
    /** Message thread. Stops the job (a blocking read is aborted) and waits up to 5000 ms;
        reports still on their way are dropped. */
    ~Installer() override;

    /** Message thread. Stops any previous run, then starts a job. `onProgress` and `onDone`
        arrive on the message thread, in order, `onDone` last. */
    void start (const Product& product, const juce::var& credential, ProgressCallback onProgress, DoneCallback onDone);

    /** Message thread. True while a job runs; false again as soon as its `onDone` is handled. */
    bool isBusy() const;

    void run() override;

private:
    /** Called by whichever thread signals the exit: aborts a read that waits on the network. */
    void exitSignalSent() override;

    void post (std::function<void()> report);
    void finish (bool ok, const juce::String& versionOrError);

    const juce::String serviceBaseUrl;
    const PackageDownload::Settings downloadSettings;
    const LoadCheck::Settings loadCheckSettings;

    // The job's values, written by `start` before the thread starts and read by `run`.
    Product product;
    juce::var credential;
    ProgressCallback onProgress;
    DoneCallback onDone;

    // Message thread only: the job whose completion clears `busy`, and whether one runs.
    int jobNumber = 0;
    bool busy = false;
    int runningJob = 0;

    juce::CriticalSection downloadLock;
    PackageDownload* activeDownload = nullptr;

    /** Cut by the destructor: reports still queued then are dropped. */
    ruzaviz::ReceiverGuard guard;

    JUCE_DECLARE_NON_COPYABLE (Installer)
};
