#pragma once

#include <atomic>
#include <functional>
#include <juce_core/juce_core.h>

namespace account
{
/** Keeps the one account record across runs, as the exact text the service sent.
    The record is a credential: its file is private to the user from its first
    byte (owner-only mode; sealed for the user on Windows), it is replaced whole,
    so a reader finds either the old record or the new one, and it is never
    logged. The file's location is resolved afresh at each use.

    Written by the account worker's thread, read by the message thread; the two
    share no lock, which the whole-file replacement makes safe. */
class AccountStore
{
public:
    /** `locateFile` gives the record's file; by default the platform's. */
    explicit AccountStore (std::function<juce::File()> locateFile = {});

    /** The stored record's text; false (and `recordText` empty) when there is none
        or it cannot be read. A file that another user owns is never taken for the
        record: whoever planted it would choose the login (logged once in the support
        log until a record of ours is read again). */
    bool read (juce::String& recordText) const;

    /** The stored record parsed; the void value when there is none or it is not JSON. */
    juce::var record() const;

    /** Replaces the stored record with these bytes. False when it could not be
        written; the previous record is then left as it was. */
    bool write (const juce::String& recordText);

    /** Removes the record; true when none is left. */
    bool remove();

    juce::File file() const;

private:
    std::function<juce::File()> locateFile;
    // The window asks many times a second; one line in the log says it.
    mutable std::atomic<bool> foreignLogged { false };
};
} // namespace account
