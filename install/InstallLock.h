#pragma once

#include "platform/FileLock.h"

/** One lock per VST3 folder, so that the window and scripts, or two scripts, never
    interleave their placement, removal and registry writes. */

/** How long a second install or removal waits for the first one before giving up. */
constexpr int installLockTimeoutMs = 60000;

/** The message when the wait ends without the lock. */
extern const char* const installLockBusyMessage;

/** The lock file: beside "installed.json", which belongs to one VST3 folder. */
juce::File installLockFile();

/** Creates the lock file's folder if needed and waits for the lock. */
bool takeInstallLock (platform::FileLock& lock, int timeoutMs = installLockTimeoutMs);
