/*
 * Turns the outcome of waiting for the install lock into a message to show, empty on success. The
 * lock's path derives from the installed registry's, so processes that share a registry contend
 * for one lock.
 */
#include "install/InstallLock.h"

#include "products/InstalledRegistry.h"

namespace install
{
const char* const installLockBusyMessage = "Another install or removal in the VST3 folder is still running. Try again when it has finished.";
const char* const installLockStoppedMessage = "Cancelled.";

juce::String installLockUnusableMessage (const juce::File& lockFile)
{
    return "Couldn't use the lock file " + lockFile.getFullPathName()
           + ": it is not a plain file of your own. Delete it and try again.";
}

juce::File installLockFile()
{
    auto registry = products::installedRegistryFile();
    return registry == juce::File() ? juce::File() : registry.getSiblingFile ("installed.json.lock");
}

juce::String takeInstallLock (platform::FileLock& lock, int timeoutMs, const platform::FileLock::StopCheck& shouldStop)
{
    auto file = installLockFile();
    if (file == juce::File())
        return installLockUnusableMessage (file);
    // The folder may not exist before a first install. The result is not tested, so a failure can
    // show only in the outcome of the take.
    file.getParentDirectory().createDirectory();
    switch (lock.take (file, timeoutMs, shouldStop))
    {
        case platform::FileLock::Outcome::taken:
            return {};
        case platform::FileLock::Outcome::busy:
            return installLockBusyMessage;
        case platform::FileLock::Outcome::stopped:
            return installLockStoppedMessage;
        case platform::FileLock::Outcome::unusable:
            // Leaves for the shared return below. Without a default label, the compiler can warn
            // when an outcome is added.
            break;
    }
    return installLockUnusableMessage (file);
}
} // namespace install
