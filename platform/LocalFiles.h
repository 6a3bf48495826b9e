#pragma once

#include <juce_core/juce_core.h>

/** Files and folders in places other users or programs may also reach: the shared
    temporary folder, the VST3 folder, the user's own settings. Any thread. */
namespace platform
{
enum class FileRead
{
    missing,
    read,
    unreadable,
    /** Only with `makeOwnerOnly`: the file belongs to another user. */
    foreign
};

/** Reads a file only when what is opened is a regular file of at most `maxBytes`: a
    FIFO, a device, a folder or anything larger reads as unreadable, without waiting
    on it and without reading past the cap. Links are followed to what they name.
    With `makeOwnerOnly`, a file that others may read or write is made private
    (through the opened file, so a renamed-in replacement is never touched), and one
    that another user owns is not read at all: it reads as `foreign` where the system
    records owners this way (on Windows the per-user sealing refuses it instead). */
FileRead readRegularFile (const juce::File& file, size_t maxBytes, juce::MemoryBlock& data, bool makeOwnerOnly = false);

/** True when the path opens as a regular file, checked on what was opened, without
    blocking on a FIFO or a device. */
bool isRegularFile (const juce::File& file);

/** Appends the bytes to the end of a file (created for its owner alone when missing) in
    one write, so lines that several processes append never mix. Never through a link and
    never into something that is not a regular file. */
bool appendWhole (const juce::File& file, const void* data, size_t size);

/** A new folder with a random name starting with `prefix` inside `parent`, created
    exclusively (never one that existed) and enterable by its owner alone. The empty
    path on failure. */
juce::File createUniquePrivateFolder (const juce::File& parent, const juce::String& prefix);

/** Creates an empty file that did not exist before, for its owner alone, never through
    a link or into an existing file. False when anything is already at the path. */
bool createNewFile (const juce::File& file);

/** Creates `fileName`, empty, inside a new private folder (as createUniquePrivateFolder
    makes it) in `parent`: what others planted in a shared folder is never written
    through or into. The file, or the empty path (nothing left behind) on failure. The
    caller deletes the folder with the file. */
juce::File createFileInNewPrivateFolder (const juce::File& parent, const juce::String& folderPrefix, const juce::String& fileName);

enum class Exchange
{
    done,
    unsupported,
    failed
};

/** Swaps two existing paths in one step, so an observer sees either both old or both
    new. `unsupported` where the system or file system cannot (nothing changed then). */
Exchange exchangePaths (const juce::File& a, const juce::File& b);

/** Renames a file or folder; false when something already exists at `to`. */
bool renameNoReplace (const juce::File& from, const juce::File& to);
} // namespace platform
