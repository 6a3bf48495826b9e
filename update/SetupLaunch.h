#pragma once

#include <functional>
#include <juce_core/juce_core.h>

#include "core/ReceiverGuard.h"

namespace update
{
/** One start of a verified setup program: what starts it, what quits us once it runs, and
    how long it has to show that it runs. */
struct SetupStart
{
    juce::File program;
    juce::String version;
    juce::StringArray switches;
    std::function<bool (const juce::File& program, const juce::StringArray& switches)> launch;
    /** Asked 300 ms after the program has shown that it runs; a copy, so it runs even when
        whoever started the program is gone by then. */
    std::function<void()> quit;
    int signTimeoutMs = 10000;
};

/** "Couldn't start the installer." */
extern const char* const startFailedMessage;

/** Starts `start.program` and waits, on message-thread timers, for its sign file (see
    `platform::setupSignFile`). `onAwaitingSign` runs when the program has started and a
    sign is awaited; `onEnd` runs exactly once, unless `guard` is cut first: true with
    "Installing Ruzaviz VERSION..." once the sign says "started" (and the quit follows
    300 ms later), false with `startFailedMessage` when the program did not start, gave up
    or stayed silent past the time-out. Both may run before this returns. Message thread. */
void launchSetupProgram (const SetupStart& start, core::ReceiverGuard guard, const std::function<void()>& onAwaitingSign,
                         std::function<void (bool began, const juce::String& message)> onEnd);
} // namespace update
