#include "support/UpdateRun.h"

#include "support/TestSupport.h"
#include "update/Updater.h"

namespace testsupport
{
bool checkAndDownloadUpdate (juce::String& error)
{
    Updater updater;
    updater.runningVersion = "0.1.4";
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
    updater.startUpdate ({}, [&] (bool success, const juce::String&)
                         {
                             done = true;
                             ok = success; });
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
