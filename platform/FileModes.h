#pragma once

#include <juce_core/juce_core.h>

/** Who may use a file or folder, symbolic links as links, and pushing data to the disk. */
namespace platform
{
/** Makes a file readable, writable (and, for programs, executable) by its owner only. */
bool restrictToOwner (const juce::File& file, bool executable);

/** True when the path itself (not what it points to) is a symbolic link. */
bool isSymbolicLink (const juce::File& file);

/** True where a bundle of this system holds names ending in ".vst3" itself (on Windows
    its module, "Contents/x86_64-win/<Name>.vst3"): a host scanning the VST3 folder
    would take such a bundle, staged or set aside anywhere below that folder, for a
    second plug-in. */
bool bundlesHoldVst3Names();

/** True when both existing folders are on one volume, so a rename moves between them. */
bool onSameVolume (const juce::File& a, const juce::File& b);

/** True when the path exists, is a real folder (not a link) and belongs to the current user. */
bool isOwnedPrivateFolder (const juce::File& folder);

/** True when the path exists, is a regular file (not a link) and belongs to the current user. */
bool isOwnedRegularFile (const juce::File& file);

/** Why what is left of a folder that could not be deleted whole stays, in a sentence for a
    person, where the reason is not a program holding it: on Linux an entry marked
    immutable, a disk mounted read-only, or a folder this user may not change. Empty
    where none of these is found, and on Windows, where a host holding the bundle is the
    reason. */
juce::String whyUndeletable (const juce::File& folder);

/** Creates a folder that only its owner may enter (0700). */
bool createPrivateFolder (const juce::File& folder);

/** Pushes a file's data to the disk, so a rename that follows cannot expose a half-written file. */
bool syncFile (const juce::File& file);

/** The POSIX permission bits of a path, the link itself when it is one; -1 where the
    system keeps none or the path does not exist. */
int permissionBits (const juce::File& file);

/** Sets the POSIX permission bits of a path; does nothing (and succeeds) where the system keeps none. */
bool setPermissionBits (const juce::File& file, int mode);

/** Creates a symbolic link whose stored target is exactly `target`, unresolved. Fails when
    anything already exists at `link`. */
bool createSymbolicLink (const juce::File& link, const juce::String& target);

/** The target text stored in a symbolic link, unresolved; empty when the path is not a link. */
juce::String symbolicLinkTarget (const juce::File& link);
} // namespace platform
