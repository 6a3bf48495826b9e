/*
 * Polls a child process through callbacks until it ends, is told to stop or runs out of time,
 * checked in that order. The loop never pauses itself, so hasEnded must do the waiting or it
 * spins.
 */
#include "platform/PluginProbe.h"

namespace platform
{
ChildEnd::Kind waitForChild (const std::function<bool()>& hasEnded, int timeLimitMs, const std::function<bool()>& shouldStop)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeLimitMs;
    for (;;)
    {
        if (hasEnded())
            return ChildEnd::Kind::exited;
        if (shouldStop != nullptr && shouldStop())
            return ChildEnd::Kind::stopped;
        if (juce::Time::getMillisecondCounterHiRes() >= deadline)
            return ChildEnd::Kind::timedOut;
    }
}
} // namespace platform
