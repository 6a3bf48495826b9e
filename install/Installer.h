#pragma once

#include <functional>
#include <juce_core/juce_core.h>

#include "core/ReceiverGuard.h"
#include "install/InstallJob.h"
#include "install/LoadCheck.h"
#include "install/PackageDownload.h"
#include "products/Product.h"

namespace install
{
/** Runs the jobs that change the VST3 folder one at a time on its own thread: an install
    (download and verify the package, place the bundle, record the version, check that the
    bundle loads with `LoadCheck`) or a removal. A bundle that does not load stays
    installed, with its version recorded: the job is a success, and its result carries
    what the check found. `start`, `startRemoval`, `cancel`, `state` and every callback
    belong to the message thread; `run` is the worker's.

    No job is ever killed: every wait of the worker (the network, the install lock, the
    unpacking between entries, the load check's child) watches the exit flag and ends
    within 100 ms of it, and the owner waits for the thread to return. */
class Installer : public juce::Thread, private juce::Thread::Listener
{
public:
    using ProgressCallback = std::function<void (double fraction)>;
    using DoneCallback = std::function<void (bool ok, const juce::String& versionOrError)>;

    /** An install's reports as facts: each stage and chunk, then the result. */
    struct JobCallbacks
    {
        std::function<void (const JobProgress&)> onProgress;
        std::function<void (const JobResult&)> onDone;
    };

    /** What the worker does, as the message thread sees it. */
    enum class State
    {
        idle,
        /** An install's package is on its way; `cancel` ends it. */
        downloading,
        /** An install's package is unpacked and swapped in; too late for a Cancel. */
        placing,
        /** A Cancel was asked for; the job's "Cancelled." is on its way. */
        cancelling,
        removing
    };

    explicit Installer (const juce::String& serviceBaseUrl);
    /** Tests shorten the connection time-out or inject a failing output stream here, and
        choose the load check's probe and time limit. */
    Installer (const juce::String& serviceBaseUrl, PackageDownload::Settings downloadSettings,
               LoadCheck::Settings loadCheckSettings = {});
    /** Message thread. Signals the job to stop and waits for its thread to return, which
        every wait of the worker makes quick; reports still on their way are dropped. */
    ~Installer() override;

    /** Message thread. Starts an install job; only while idle (a call while busy does
        nothing). `onProgress` and `onDone` arrive on the message thread, in order,
        `onDone` last. */
    void start (const products::Product& product, const juce::var& credential, ProgressCallback onProgress, DoneCallback onDone);

    /** The same job, reported as facts; `onDone` still comes last. */
    void start (const products::Product& product, const juce::var& credential, JobCallbacks callbacks);

    /** Message thread. Starts a removal of the product's bundle and registry member; only
        while idle. It takes the install lock without waiting: when another process holds
        it, `onDone` reports the lock's message at once. */
    void startRemoval (const products::Product& product, DoneCallback onDone);

    /** Message thread. Ends a download in progress: its `onDone` reports "Cancelled.", the
        old bundle and the temporary folder as they were before the job. Nothing happens
        in any other state. */
    void cancel();

    /** Message thread. The job's state; idle again as soon as its `onDone` is handled. */
    State state() const { return jobState; }

    /** Message thread. True while a job runs. */
    bool isBusy() const { return jobState != State::idle; }

    void run() override;

    /** How long the removal from the window waits for the install lock. */
    static constexpr int removalLockWaitMs = 0;

private:
    enum class Kind
    {
        install,
        removal
    };

    /** Called by whichever thread signals the exit: aborts a read that waits on the network. */
    void exitSignalSent() override;

    void post (std::function<void()> report);
    void finish (bool ok, const juce::String& versionOrError);
    void finish (const JobResult& result);
    void report (const JobProgress& progress);
    /** Waits for the previous job's thread, which has posted its last report already. */
    void joinFinishedJob();
    void runInstall();
    void runRemoval();

    const juce::String serviceBaseUrl;
    const PackageDownload::Settings downloadSettings;
    const LoadCheck::Settings loadCheckSettings;

    // The job's values, written before the thread starts and read by `run`.
    Kind kind = Kind::install;
    products::Product product;
    juce::var credential;
    JobCallbacks job;
    DoneCallback onDone; // a removal's

    // Message thread only.
    State jobState = State::idle;

    juce::CriticalSection downloadLock;
    PackageDownload* activeDownload = nullptr;

    /** Cut by the destructor: reports still queued then are dropped. */
    core::ReceiverGuard guard;

    JUCE_DECLARE_NON_COPYABLE (Installer)
};
} // namespace install
