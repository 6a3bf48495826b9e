#pragma once

#include <juce_core/juce_core.h>

/** The account record's sealing for the current user. */
namespace platform
{
/** Seals data so that only the current user on this machine can unseal it (the
    system's per-user data protection on Windows). On Linux the data comes back
    unchanged: there the account record relies on its owner-only file mode.
    False when sealing failed; `sealed` is then empty. Give it data that is not
    empty: some systems refuse to seal nothing. Any thread. */
bool protectForUser (const juce::MemoryBlock& data, juce::MemoryBlock& sealed);

/** Reverses protectForUser; false (and `data` empty) when the block was damaged,
    sealed by another user or on another machine. Any thread. */
bool unprotectForUser (const juce::MemoryBlock& sealed, juce::MemoryBlock& data);

/** The same two as values: an empty block stands for a failure. */
juce::MemoryBlock protectForUser (const juce::MemoryBlock& data);
juce::MemoryBlock unprotectForUser (const juce::MemoryBlock& sealed);
} // namespace platform
