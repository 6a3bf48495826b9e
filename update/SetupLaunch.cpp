/*
 * Starts a setup program and then polls, on message-thread timers, for the sign that it is
 * running. `launchSetupProgram` fills one shared `SignWait` and makes the first poll itself; each
 * later poll is a timer callback that holds the same record, so the wait does not depend on the
 * caller's objects staying alive. The sign, the deadline or a cut guard ends the wait, and the
 * quit is scheduled only after a successful start.
 */
#include "update/SetupLaunch.h"

#include "core/SupportLog.h"
#include "platform/SetupProgram.h"

#include <juce_events/juce_events.h>

namespace update
{
const char* const startFailedMessage = "Couldn't start the installer.";

namespace
{
constexpr int quitDelayMs = 300;
constexpr int signPollMs = 50;

struct SignWait
{
    core::ReceiverGuard guard;
    juce::File sign;
    juce::String version;
    int timeoutMs = 0;
    juce::uint32 deadline = 0;
    std::function<void()> quit;
    std::function<void (bool, const juce::String&)> onEnd;
};

void awaitSetupSign (std::shared_ptr<SignWait> wait)
{
    if (wait->guard.isCut())
        return;

    // The sign's first line is "started" once the setup program has unpacked and found it can
    // install; anything else there is the reason it gave up.
    juce::String answer;
    if (wait->sign == juce::File())
        answer = "started";
    else if (wait->sign.existsAsFile())
        answer = wait->sign.loadFileAsString().upToFirstOccurrenceOf ("\n", false, false).trim();
    // A missing or still empty sign file leaves `answer` empty and counts as "not yet". The file
    // is read first, so a sign found on a late poll still wins over the deadline.
    const bool timedOut = answer.isEmpty() && juce::Time::getMillisecondCounter() >= wait->deadline;
    if (answer.isEmpty() && ! timedOut)
    {
        juce::Timer::callAfterDelay (signPollMs, [wait]
                                     { awaitSetupSign (wait); });
        return;
    }

    auto onEnd = std::move (wait->onEnd);
    wait->onEnd = nullptr;
    if (answer != "started")
    {
        core::SupportLog::add ("update setup program did not begin: "
                               + (timedOut ? "no sign within " + juce::String (wait->timeoutMs) + " ms" : answer));
        onEnd (false, startFailedMessage);
        return;
    }

    if (wait->sign != juce::File())
        core::SupportLog::add ("update setup program began");
    // Copied first: `onEnd` may well destroy whoever started the program.
    auto quit = wait->quit;
    onEnd (true, "Installing Ruzaviz " + wait->version + "...");
    juce::Timer::callAfterDelay (quitDelayMs, [quit]
                                 {
                                     if (quit)
                                         quit(); });
}
} // namespace

void launchSetupProgram (const SetupStart& start, core::ReceiverGuard guard, const std::function<void()>& onAwaitingSign,
                         std::function<void (bool began, const juce::String& message)> onEnd)
{
    const auto sign = platform::setupSignFile (start.program);
    // Tested left to right, so `launch` is called only with a named, existing file.
    auto started = start.program.getFullPathName().isNotEmpty() && start.program.existsAsFile() && start.launch != nullptr
                   && start.launch (start.program, start.switches);
    core::SupportLog::add (started ? "update setup program started" : "update setup program failed to start");
    if (! started)
    {
        onEnd (false, startFailedMessage);
        return;
    }

    auto wait = std::make_shared<SignWait>();
    wait->guard = std::move (guard);
    wait->sign = sign;
    wait->version = start.version;
    wait->timeoutMs = start.signTimeoutMs;
    // A negative time-out counts as 0, and then the first poll decides at once.
    wait->deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, start.signTimeoutMs);
    wait->quit = start.quit;
    wait->onEnd = std::move (onEnd);
    // Must come before the first poll, which may already call `onEnd`: in the other order
    // `Updater` would set its progress back to 0.99 after the end.
    if (sign != juce::File() && onAwaitingSign)
        onAwaitingSign();
    awaitSetupSign (wait);
}
} // namespace update
