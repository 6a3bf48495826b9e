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

/** How one local file is read: every file of ours that is read whole goes through
    `readLocalFile` with a rule of its own. */
struct ReadRule
{
    /** The most that is read. */
    size_t maxBytes = 0;
    /** False: a link at the path reads as unreadable, for files in places a program
        other than ours may write (a link there could name a device or another user's file). */
    bool followLink = true;
    /** A file that others may read or write is made private (through the opened file,
        so a renamed-in replacement is never touched), and one that another user owns
        is not read at all: it reads as `foreign` where the system records owners this
        way (on Windows the per-user sealing refuses it instead). */
    bool makeOwnerOnly = false;
    /** True: a longer file gives its first `maxBytes` (for a file whose head alone is
        wanted); false: a longer file reads as unreadable. */
    bool headOnly = false;
};

/** Reads a file only when it is a regular file: a FIFO, a device, a socket or a folder
    reads as unreadable without ever being opened for reading or waited on, and nothing
    past the rule's cap is read. Any thread. */
FileRead readLocalFile (const juce::File& file, const ReadRule& rule, juce::MemoryBlock& data);

/** `readLocalFile` with links followed and a file over `maxBytes` unreadable. */
FileRead readRegularFile (const juce::File& file, size_t maxBytes, juce::MemoryBlock& data, bool makeOwnerOnly = false);

/** A regular file of at most `maxBytes`, opened for reading as a stream (for files too
    large to hold whole), with `readLocalFile`'s checks on what is opened; links are
    followed. It ends at the length the file had when opened; a read that ends short of
    `getTotalLength` failed. Null, with the reason in `result`, when it is not. */
std::unique_ptr<juce::InputStream> openLocalFile (const juce::File& file, juce::int64 maxBytes, FileRead& result);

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
