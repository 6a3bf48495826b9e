#pragma once

#include "platform/FileLock.h"

#include <juce_core/juce_core.h>

namespace install
{
/** The steps behind `installPackage`, for its own files only: unpacking, copying and
    swapping bundles, and the work and staging folders. */
namespace placement
{
enum class Step
{
    done,
    failed,
    /** The disk the step wrote to is full. */
    noSpace
};

/** Folders get at least what their owner needs to fill and later delete them. */
int installedMode (int storedMode, bool isFolder);

bool existsOrIsLink (const juce::File& f);

/** Unpacks every entry of the package below `folder`, which exists and is empty. */
Step unpackPackage (const juce::File& package, const juce::File& folder);

/** Copies a folder tree (links as links, files with their mode bits), every write
    checked, into `target`, which must not exist. */
Step copyTree (const juce::File& source, const juce::File& target);

/** True when a write that has just failed in `folder` failed for lack of room. */
bool diskIsFull (const juce::File& folder);

/** A new private work folder in the temporary folder, holding a lock for as long as the
    run lives; killed runs' folders are cleared first. Empty on failure. */
juce::File createWorkFolder (platform::FileLock& inUse);

/** Nothing but a placed bundle may end in ".vst3" anywhere below the VST3 folder:
    hosts look into hidden folders and take any such name for a bundle. Staged and
    outgoing bundles wait in a staging folder of this name and a random suffix. */
extern const char* const stagingPrefix;

/** A new staging folder for `vst3`, on its volume so that the swap is a rename. Where a
    bundle itself holds names ending in ".vst3", beside the VST3 folder in its parent;
    inside the VST3 folder otherwise, or where the parent cannot take it. Empty on
    failure. Call with the install lock held. */
juce::File createStagingFolder (const juce::File& vst3);
/** The new bundle while it is staged, and the old one set aside by two renames. */
juce::File stagedBundle (const juce::File& staging, const juce::File& target);
juce::File outgoingBundle (const juce::File& staging, const juce::File& target);

enum class Swap
{
    done,
    inUse,
    failed
};

/** How `putInPlace` set the old bundle aside, for the steps that follow it. */
struct Swapped
{
    bool hadOld = false;
    /** Swapped in one step: the old bundle waits where the new one was staged. */
    bool exchanged = false;
};

/** The first half of a swap: the complete bundle at `incoming` (in the staging folder)
    takes the place of `target`, so that at every moment the target is the whole old
    bundle or the whole new one, and what stood there waits in the staging folder. */
Swap putInPlace (const juce::File& incoming, const juce::File& target, Swapped& how);

/** Undoes `putInPlace`: the old bundle (or nothing) stands at `target` again. */
void putBack (const juce::File& incoming, const juce::File& target, const Swapped& how);

/** The second half: deletes the old bundle waiting in the staging folder. False when
    it cannot be deleted whole (a host holds it); what is left of it is still there. */
bool deleteOld (const juce::File& incoming, const juce::File& target, const Swapped& how);

/** Deletes a folder with everything in it when the scope ends, links not followed. */
struct FolderCleanup
{
    ~FolderCleanup();
    juce::File folder;
};
} // namespace placement
} // namespace install
