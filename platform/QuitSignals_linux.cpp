/*
 * Turns SIGTERM and SIGINT into a call of `onQuit` from the message loop. The constructor opens a
 * pipe, registers its read end with the loop and installs the handler last, so a signal finds the
 * pipe ready. The destructor takes the handler away first.
 */
#include "platform/QuitSignals.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <juce_events/juce_events.h>
#include <unistd.h>

namespace platform
{
namespace
{
// The handler may do nothing but write to a pipe; the message loop reads it.
volatile sig_atomic_t writeEnd = -1;

extern "C" void onQuitSignal (int)
{
    // The write can change errno, which the interrupted code may be about to check.
    const int saved = errno;
    const char byte = 1;
    if (writeEnd >= 0)
        [[maybe_unused]]
        auto written = ::write (writeEnd, &byte, 1);
    errno = saved;
}

constexpr int quitSignals[] = { SIGTERM, SIGINT };
} // namespace

QuitSignals::QuitSignals (std::function<void()> quit) : onQuit (std::move (quit))
{
    int ends[2];
    // On failure `readEnd` stays -1: the signals keep their handling and the destructor does
    // nothing.
    if (::pipe2 (ends, O_NONBLOCK | O_CLOEXEC) != 0)
        return;
    readEnd = ends[0];
    writeEnd = ends[1];
    juce::LinuxEventLoop::registerFdCallback (readEnd, [this] (int)
                                              {
                                                  char drained[64];
                                                  bool asked = false;
                                                  // Empties the pipe: three signals before this read
                                                  // leave three bytes, yet `onQuit` runs once.
                                                  while (::read (readEnd, drained, sizeof (drained)) > 0)
                                                      asked = true;
                                                  if (asked && onQuit)
                                                      onQuit(); });
    struct sigaction action
    {
    };
    action.sa_handler = onQuitSignal;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (auto signal : quitSignals)
        ::sigaction (signal, &action, nullptr);
}

QuitSignals::~QuitSignals()
{
    if (readEnd < 0)
        return;
    // From here a signal ends the program at once.
    for (auto signal : quitSignals)
        ::signal (signal, SIG_DFL);
    juce::LinuxEventLoop::unregisterFdCallback (readEnd);
    ::close (writeEnd);
    writeEnd = -1;
    ::close (readEnd);
}
} // namespace platform
