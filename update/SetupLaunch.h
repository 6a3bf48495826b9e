#pragma once

#include <functional>
#include <juce_core/juce_core.h>

#include "core/ReceiverGuard.h"
#include "platform/SetupProgram.h"

namespace update
{
/** One start of a verified setup program: what starts it, what quits us once it runs, and
    how long it has to show that it runs. */
struct SetupStart
{
    juce::File program;
    juce::String version;
    juce::StringArray switches;
    /** Null when the program did not start. */
    std::function<std::shared_ptr<platform::StartedSetup> (const juce::File& program, const juce::StringArray& switches)> launch;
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
    "Installing Ruzaviz VERSION..." once the program has begun (and the quit follows
    300 ms later), false with `startFailedMessage` when it did not. It has begun when the
    sign's first whole line is "started", when it ended with success before any whole
    line, or when it still runs at the time-out without one (a setup program that writes
    no sign is no failure); it did not when it could not be started, when that line says
    anything else (the reason it gave up), or when it ended with a failure before any
    whole line. Both may run before this returns. Message thread. */
void launchSetupProgram (const SetupStart& start, core::ReceiverGuard guard, const std::function<void()>& onAwaitingSign,
                         std::function<void (bool began, const juce::String& message)> onEnd);
} // namespace update
