#pragma once

#include <memory>

#include "support/StartedProcess.h"

namespace testsupport
{
/** Another process holding a file lock, as a script's install would: the system's flock
    tool, which keeps the lock itself (so stopping it lets the lock go). */
struct LockHolder
{
    /** Starts the holder and waits until it holds the lock. */
    LockHolder (const juce::File& lockFile, const juce::File& scratch);

    /** Whether flock is installed and took the lock; `reason` says why not. */
    bool holding = false;
    juce::String reason;

    /** Lets the lock go and waits for the holder's end. */
    void release();

private:
    std::unique_ptr<StartedProcess> holder;
};
} // namespace testsupport
