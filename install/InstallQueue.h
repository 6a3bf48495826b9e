#pragma once

#include <functional>
#include <juce_core/juce_core.h>

#include "core/ReceiverGuard.h"
#include "install/Installer.h"

namespace install
{
/** The first-in-first-out queue of products waiting for the installer, and the operations
    that feed it and drain it one job at a time. The window fills in the hooks; hooks left
    empty do nothing, and without `hasRow` every product counts as shown.
    Everything here runs on the message thread. */
class InstallQueue
{
public:
    struct Hooks
    {
        /** The footer status line. */
        std::function<void (const juce::String& text, bool isError)> setMessage;
        /** Brings every control up to date (queued and installing rows among them). */
        std::function<void()> refresh;
        /** Sets a row's progress (-1: no job, else 0 to 1) and repaints that row only. */
        std::function<void (const juce::String& productId, double progress)> setRowProgress;
        /** Whether a row shows this product. */
        std::function<bool (const juce::String& productId)> hasRow;
        /** The account's credential at the moment a job starts. */
        std::function<juce::var()> downloadCredential;

        /** Whether a catalogue reply has been read: without one "Install all" cannot see
            what there is to install. Empty: it has. */
        std::function<bool()> catalogueKnown;

        // What "Install all" asks for each row.
        /** Product ids in row order. */
        std::function<juce::StringArray()> rowIds;
        std::function<bool (const juce::String& productId)> owned;
        std::function<juce::String (const juce::String& productId)> catalogueVersion;
        /** Empty: the installed registry's own answer. */
        std::function<juce::String (const juce::String& productId)> installedVersion;
    };

    static constexpr const char* upToDate = "Everything you own is already installed and up to date.";

    InstallQueue (Installer& installer, Hooks hooks);
    ~InstallQueue();

    /** A row's Install, Update or Reinstall: queues the id once, then starts what can start. */
    void enqueue (const juce::String& productId);

    /** Queues, in row order, every owned product whose catalogue version differs from the
        installed one; says so when there is nothing to do. Without a catalogue it queues
        nothing and shows the unreachable-service message as an error. */
    void installAll();

    /** Starts the oldest queued job when the installer is idle; ids that no product or row
        matches are dropped and the next one is tried. */
    void startNextInstall();

    /** The completion of the job for `productId`: shows the outcome, refreshes, and either
        goes on with the queue (success) or empties it (failure). */
    void onInstallDone (const juce::String& productId, const juce::String& name, bool ok, const juce::String& text);

    const juce::StringArray& queued() const { return installQueue; }
    bool isQueued (const juce::String& productId) const { return installQueue.contains (productId); }
    const juce::String& currentInstallId() const { return currentId; }
    bool isInstalling (const juce::String& productId) const { return productId.isNotEmpty() && productId == currentId; }

private:
    bool rowShown (const juce::String& productId) const;
    void setMessage (const juce::String& text, bool isError) const;
    void refresh() const;
    void setRowProgress (const juce::String& productId, double progress) const;

    Installer& installer;
    Hooks hooks;
    juce::StringArray installQueue;
    juce::String currentId;

    /** The installer's reports can outlive this queue in theory; they test this first. */
    core::ReceiverGuard guard;

    JUCE_DECLARE_NON_COPYABLE (InstallQueue)
};
} // namespace install
