#pragma once

#include "install/PackageReader.h"
#include "platform/FileLock.h"
#include "products/Product.h"

#include <functional>
#include <vector>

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

/** Where entries come from: the package on disk, or the stream of one on its way. */
struct EntrySource
{
    std::function<PackageReader::Next (PackageReader::Entry&)> next;
    std::function<bool (const std::function<bool (const void*, size_t)>&)> readData;
};

/** The top folder named `name` (the product's bundle) goes to `staged` rather than
    below the work folder; its base for every path and link rule is `staged`'s folder. */
struct BundleRedirect
{
    juce::String name;
    juce::File staged;
};

/** Unpacks the entries of `source` as `unpackPackage` does, every rule alike, with the
    bundle redirected. `placed` gets, for each entry in order, where it was written (the
    empty path for one that named nothing). */
Step unpackEntries (EntrySource& source, const juce::File& folder, const BundleRedirect& redirect, std::vector<juce::File>& placed);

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
    inside the VST3 folder otherwise, or where the parent cannot take it. Marked by
    `inUse` as this run's for as long as it holds it, so that another run's clearing of
    leftovers passes it by: a bundle may be staged while its package still downloads,
    after the install lock was let go. Call with the install lock held. Empty on
    failure. */
juce::File createStagingFolder (const juce::File& vst3, platform::FileLock& inUse);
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

extern const char* const unpackFailedMessage;
extern const char* const packageIncompleteMessage;
extern const char* const vst3FolderFullMessage;
extern const char* const temporaryFolderFullMessage;
juce::String notPlacedMessage (const juce::File& vst3, Step step);

/** The swap and what follows it, with the install lock held: `incoming`, staged, takes
    the place of `target`; `whilePlaced` runs with the new bundle in place; the old one
    is deleted, or everything put back. */
bool swapIn (const juce::File& incoming, const juce::File& target, const products::Product& product, juce::String& error,
             const std::function<bool (juce::String& error)>& whilePlaced);

/** Deletes a folder with everything in it when the scope ends, links not followed. */
struct FolderCleanup
{
    ~FolderCleanup();
    juce::File folder;
};
} // namespace placement
} // namespace install
