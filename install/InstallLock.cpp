#include "install/InstallLock.h"

#include "products/InstalledRegistry.h"

const char* const installLockBusyMessage = "Another install or removal in the VST3 folder is still running. Try again when it has finished.";

juce::File installLockFile()
{
    auto registry = installedRegistryFile();
    return registry == juce::File() ? juce::File() : registry.getSiblingFile ("installed.json.lock");
}

bool takeInstallLock (platform::FileLock& lock, int timeoutMs)
{
    auto file = installLockFile();
    if (file == juce::File())
        return false;
    file.getParentDirectory().createDirectory();
    return lock.acquire (file, timeoutMs);
}
