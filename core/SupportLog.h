#pragma once

#include <juce_core/juce_core.h>

namespace core
{
/** The log a user can send to support: one plain-text line per event, each starting with
    its time, in "ruzaviz.log" in the user's state folder. Past 1 MiB the file becomes
    "ruzaviz.log.1" (replacing the older one) and a new one starts, so at most two are kept.

    What it holds is what happened (starts, requests, installs, update steps, errors), never
    the account record, the download credential, an e-mail address or a device or user code:
    callers pass only such texts. Any thread, any process: each line is appended whole. */
class SupportLog
{
public:
    /** Appends one event; line breaks in it become blanks. Failures are ignored. */
    static void add (const juce::String& event);

    /** A request: its method, the address's path alone (no host, no query) and the status
        (0 when no reply came). */
    static void request (const char* method, const juce::String& address, int status);

    /** The null file when the user has no state folder (see `platform::userStateFolder`). */
    static juce::File file();

    static constexpr juce::int64 rotateAtBytes = 1024 * 1024;
};
} // namespace core
