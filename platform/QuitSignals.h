#pragma once

#include <functional>
#include <juce_core/juce_core.h>

namespace platform
{
/** The system's requests that the program end (SIGTERM from a session that logs out or
    from `kill`, SIGINT from Ctrl-C in a terminal), heard on the message thread, so that
    they end it as closing the window does: workers stop, partial files go. While one of
    these lives; where the system sends no such signals (Windows) it does nothing. */
class QuitSignals
{
public:
    /** `onQuit` runs on the message thread for each request. Message thread. */
    explicit QuitSignals (std::function<void()> onQuit);
    /** The system's default handling again. */
    ~QuitSignals();

private:
    std::function<void()> onQuit;
    int readEnd = -1;

    JUCE_DECLARE_NON_COPYABLE (QuitSignals)
};
} // namespace platform
