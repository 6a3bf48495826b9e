/*
 * Drives one updater through a check and then a download, pumping messages after each request
 * until its callback has set a flag. The download starts only when the check found an update.
 */
#include "support/UpdateRun.h"

#include "digest/FileDigest.h"
#include "support/TestSupport.h"
#include "update/Updater.h"

namespace testsupport
{
bool checkAndDownloadUpdate (juce::String& error, juce::String* downloaded)
{
    auto settings = update::Updater::standardSettings();
    // A fixed version makes the offer depend on the manifest, not on the version the tests were
    // built from.
    settings.runningVersion = "0.1.4";
    update::Updater updater (settings);
    bool checked = false;
    updater.checkForUpdate ([&checked]
                            { checked = true; });
    if (! pumpUntil ([&checked]
                     { return checked; }))
        return false;
    if (! updater.isUpdateAvailable())
    {
        error = "no update offered";
        return false;
    }

    bool done = false, ok = false;
    updater.startUpdate ({}, [&] (bool success, const juce::String& message)
                         {
                             done = true;
                             ok = success;
                             // The prefix is nine characters long, so "dry run: /tmp/a" leaves the
                             // path "/tmp/a" to be hashed.
                             if (downloaded != nullptr && message.startsWith ("dry run: "))
                                 *downloaded = digest::sha256OfFile (juce::File (message.substring (9))); });
    if (! pumpUntil ([&done]
                     { return done; }))
    {
        error = "the download did not end";
        return false;
    }
    error = updater.lastError();
    return ok;
}
} // namespace testsupport
