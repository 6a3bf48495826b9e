/*
 * Runs flock on a file and learns from a marker file when the lock is taken, because flock starts
 * the shell that touches the marker only once it holds the lock.
 */
#include "support/LockHolder.h"

#include "support/TestSupport.h"

namespace testsupport
{
LockHolder::LockHolder (const juce::File& lockFile, const juce::File& scratch)
{
    const juce::File flockTool ("/usr/bin/flock");
    if (! flockTool.existsAsFile())
    {
        reason = "flock from util-linux is not there";
        return;
    }
    lockFile.getParentDirectory().createDirectory();
    auto marker = scratch.getNonexistentChildFile ("lock-held", "", false);
    // With -o the shell does not inherit the lock's descriptor, so ending flock alone frees the
    // lock even if the sleep runs on. The marker's path arrives as $0, which spares quoting it
    // inside the script.
    holder = std::make_unique<StartedProcess> (juce::StringArray { flockTool.getFullPathName(), "-o", lockFile.getFullPathName(), "/bin/sh", "-c",
                                                                   "touch \"$0\"; exec sleep 120", marker.getFullPathName() });
    // The wait also ends early when flock exits; the marker alone then decides.
    holding = holder->started() && waitFor ([&]
                                            { return marker.exists() || ! holder->isRunning(); })
              && marker.exists();
    if (! holding)
        reason = "the holder did not take the lock: " + holder->errors();
}

void LockHolder::release()
{
    if (holder != nullptr)
        holder->stop();
    holding = false;
}
} // namespace testsupport
