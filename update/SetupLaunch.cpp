#include "update/SetupLaunch.h"

#include "core/SupportLog.h"
#include "platform/LocalFiles.h"
#include "platform/SetupProgram.h"

#include <cstring>
#include <juce_events/juce_events.h>

namespace update
{
const char* const startFailedMessage = "Couldn't start the installer.";

namespace
{
constexpr int quitDelayMs = 300;
constexpr int signPollMs = 50;
// "started" or a reason in a line: anything longer is read no further.
constexpr size_t signCap = 512;
constexpr int loggedReasonChars = 160;

struct SignWait
{
    core::ReceiverGuard guard;
    juce::File sign;
    juce::String version;
    int timeoutMs = 0;
    juce::uint32 deadline = 0;
    std::function<void()> quit;
    std::function<void (bool, const juce::String&)> onEnd;
    std::shared_ptr<platform::StartedSetup> process;
};

enum class SignRead
{
    none,    // no whole line yet (or nothing that may be read as a sign)
    started, // the first line is "started"
    gaveUp   // the first line is anything else
};

/** The reason as the support log takes it: one short line of printable text. */
juce::String shortLine (const juce::String& text)
{
    juce::String line;
    for (auto p = text.getCharPointer(); ! p.isEmpty() && line.length() < loggedReasonChars; ++p)
        line += juce::CharacterFunctions::isPrintable (*p) || *p == ' ' ? *p : (juce::juce_wchar) '?';
    return line.length() < text.length() ? line + "..." : line;
}

/** The sign's first whole line, read only from a regular file at the name itself (a link,
    a FIFO or a device there is never opened) and never past its cap. A first line longer
    than the cap is a reason too, cut. */
SignRead readSign (const juce::File& sign, juce::String& firstLine)
{
    firstLine = {};
    platform::ReadRule rule;
    rule.maxBytes = signCap;
    rule.followLink = false;
    rule.headOnly = true;
    juce::MemoryBlock data;
    // An empty sign is one the setup program has made and not yet written (and an empty
    // block has no bytes to search).
    if (platform::readLocalFile (sign, rule, data) != platform::FileRead::read || data.isEmpty())
        return SignRead::none;
    const auto* bytes = static_cast<const char*> (data.getData());
    const auto* end = static_cast<const char*> (std::memchr (bytes, '\n', data.getSize()));
    if (end == nullptr && data.getSize() < signCap)
    {
        // A sign being written: what is there so far, for a program that ends before the line.
        firstLine = juce::String::fromUTF8 (bytes, (int) data.getSize()).trim();
        return SignRead::none;
    }
    firstLine = juce::String::fromUTF8 (bytes, (int) (end != nullptr ? end - bytes : (long) data.getSize())).trim();
    return end != nullptr && firstLine == "started" ? SignRead::started : SignRead::gaveUp;
}

void awaitSetupSign (std::shared_ptr<SignWait> wait)
{
    if (wait->guard.isCut())
        return;

    // Asked before the sign is read: a sign written just before the program ended is seen.
    using State = platform::StartedSetup::State;
    const auto state = wait->process != nullptr ? wait->process->state() : State::running;

    // The sign's first line is "started" once the setup program has unpacked and found it can
    // install; anything else there is the reason it gave up.
    juce::String line;
    auto sign = wait->sign == juce::File() ? SignRead::started : readSign (wait->sign, line);
    const bool timedOut = juce::Time::getMillisecondCounter() >= wait->deadline;
    if (sign == SignRead::none && state == State::running && ! timedOut)
    {
        juce::Timer::callAfterDelay (signPollMs, [wait]
                                     { awaitSetupSign (wait); });
        return;
    }

    auto onEnd = std::move (wait->onEnd);
    wait->onEnd = nullptr;
    const bool failedFirst = sign == SignRead::none && state == State::exitedFailed;
    if (sign == SignRead::gaveUp || failedFirst)
    {
        core::SupportLog::add ("update setup program did not begin: "
                               + (failedFirst ? "it ended with a failure before its sign" + (line.isEmpty() ? juce::String() : " (" + shortLine (line) + ")")
                                              : shortLine (line)));
        onEnd (false, startFailedMessage);
        return;
    }

    // One that wrote no sign (an older or a hand-made one) has begun once it has ended well,
    // or still runs when the wait is over.
    if (sign == SignRead::none)
        core::SupportLog::add (state == State::exitedOk ? juce::String ("update setup program ended well without a sign")
                                                        : "update setup program still runs without a sign after " + juce::String (wait->timeoutMs) + " ms");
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
    std::shared_ptr<platform::StartedSetup> process;
    if (start.program.getFullPathName().isNotEmpty() && start.program.existsAsFile() && start.launch != nullptr)
        process = start.launch (start.program, start.switches);
    const bool started = process != nullptr;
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
    wait->deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, start.signTimeoutMs);
    wait->quit = start.quit;
    wait->onEnd = std::move (onEnd);
    wait->process = std::move (process);
    if (sign != juce::File() && onAwaitingSign)
        onAwaitingSign();
    awaitSetupSign (wait);
}
} // namespace update
