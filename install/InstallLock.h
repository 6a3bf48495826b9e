#pragma once

#include "platform/FileLock.h"

namespace install
{
/** One lock per VST3 folder, so that the window and scripts, or two scripts, never
    interleave their placement, removal and registry writes. */

/** How long a second install or removal waits for the first one before giving up. */
constexpr int installLockTimeoutMs = 60000;

/** The message when the wait ends without the lock. */
extern const char* const installLockBusyMessage;

/** The message when the wait was ended by its owner (the window closing, a Cancel). */
extern const char* const installLockStoppedMessage;

/** The message when the lock file itself cannot serve (a link, a FIFO, a folder or
    another user's file at its name): waiting would never help. */
juce::String installLockUnusableMessage (const juce::File& lockFile);

/** The lock file: beside "installed.json", which belongs to one VST3 folder. */
juce::File installLockFile();

/** Creates the lock file's folder if needed and waits for the lock, until `shouldStop`
    says so at the latest (by default: the calling framework thread is asked to exit).
    Empty when the lock is held, else the message to show. */
juce::String takeInstallLock (platform::FileLock& lock, int timeoutMs = installLockTimeoutMs,
                              const platform::FileLock::StopCheck& shouldStop = platform::FileLock::callingThreadShouldExit);
} // namespace install
