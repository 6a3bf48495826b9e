#pragma once

#include <atomic>
#include <functional>
#include <juce_core/juce_core.h>

#include "products/Product.h"

/** Runs one install job at a time on its own thread: download and verify the package,
    place the bundle, record the version. `start` and every callback belong to the
    message thread; `run` is the worker's. */
class Installer : public juce::Thread
{
public:
    using ProgressCallback = std::function<void (double fraction)>;
    using DoneCallback = std::function<void (bool ok, const juce::String& versionOrError)>;

    explicit Installer (const juce::String& serviceBaseUrl);
    ~Installer() override;

    /** Message thread. Stops any previous run, then starts a job. `onProgress` and `onDone`
        arrive on the message thread, in order, `onDone` last. */
    void start (const Product& product, const juce::var& credential, ProgressCallback onProgress, DoneCallback onDone);

    /** Message thread. True while a job runs; false again as soon as its `onDone` is handled. */
    bool isBusy() const;

    void run() override;
};
