#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <juce_core/juce_core.h>

/** The application's self-update state: the last good manifest, the download's progress
    and the last failure. Everything here belongs to the message thread; background work
    holds a share of `alive` and does nothing once it is false. */
class Updater
{
public:
    Updater();
    ~Updater();

    /** Starts one manifest fetch; `onChecked` runs on the message thread when it ends. */
    void checkForUpdate (std::function<void()> onChecked);

    bool isUpdateAvailable() const;
    juce::String updateVersion() const;

    /** Starts the download of the offered setup program; refused (no callback ever) while one
        runs or when no update is offered. */
    void startUpdate (std::function<void()> onProgress, std::function<void (bool ok, const juce::String& message)> onDone);

    /** `OSKEL_DIRADOZ_MANIFEST` when it exists, else the web site's "/downloads/diradoz.json". */
    static juce::String manifestUrl();

    juce::var manifest;
    double progress = -1.0;
    juce::String error;
    std::shared_ptr<std::atomic<bool>> alive;
};
