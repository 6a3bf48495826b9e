#include "install/PackagePlacement.h"
#include "install/PackagePlacementParts.h"
#include "platform/FileModes.h"
#include "platform/KnownFolders.h"
#include "platform/LocalFiles.h"

#include <cstring>

namespace install
{
// Work folders in the temporary folder, staging folders on the VST3 folder's volume,
// and the copy and the swap that put a bundle in place.
namespace placement
{
const char* const stagingPrefix = ".OSKEL-Ruzaviz-staging-";

namespace
{
// Names no host scans for bundles: they do not end in ".vst3".
const char* const workFolderPrefix = "OSKEL-Ruzaviz-";
// Inside a work folder: the lock its run holds for as long as the folder lives, so the
// next run can tell a folder a killed run left from one that a live run is still
// unpacking into. The lock is taken under another name and renamed to this one, so a
// lock file under this name is always held from its first moment on.
const char* const workLockName = "in-use";
const char* const stagedSuffix = ".new";
const char* const outgoingSuffix = ".old";

// A write that fails with less than this left on its disk failed for want of room.
constexpr juce::int64 fullDiskBytes = 1 << 20;
constexpr size_t copyBlockBytes = 1 << 16;

/** Copies one file's bytes into a new file, every write checked. */
bool copyFileData (const juce::File& source, const juce::File& target)
{
    if (existsOrIsLink (target))
        return false;
    juce::FileInputStream in (source);
    if (! in.openedOk())
        return false;
    // Unbuffered and never flushed, as the unpacking writes (a flush syncs to the disk).
    juce::FileOutputStream out (target, 0);
    if (out.failedToOpen())
        return false;
    juce::HeapBlock<char> block (copyBlockBytes);
    juce::int64 copied = 0;
    for (;;)
    {
        auto n = in.read (block.get(), (int) copyBlockBytes);
        if (n < 0)
            return false;
        if (n == 0)
            break;
        if (! out.write (block.get(), (size_t) n))
            return false;
        copied += n;
    }
    return ! out.getStatus().failed() && copied == source.getSize();
}

/** Deletes the work folders of this program that killed runs left in the temporary
    folder: only this user's own folders, not links, that hold a lock file no live run
    holds. A folder without one is left alone: another version made it, or its run has
    only just created it. */
void clearStaleWorkFolders (const juce::File& temporary)
{
    for (auto& folder : temporary.findChildFiles (juce::File::findDirectories, false, juce::String (workFolderPrefix) + "*",
                                                  juce::File::FollowSymlinks::no))
    {
        auto lockFile = folder.getChildFile (workLockName);
        if (! platform::isOwnedPrivateFolder (folder) || platform::isSymbolicLink (lockFile) || ! platform::isRegularFile (lockFile))
            continue;
        platform::FileLock probe;
        if (! probe.acquire (lockFile, 0))
            continue;
        // Its run is gone, and no run ever enters another's folder, so nobody takes the
        // lock again once it is let go.
        probe.release();
        folder.deleteRecursively();
    }
}

/** The folder beside `vst3` that takes its staging folders, where a staged bundle
    inside it would be found by hosts: its parent, when that is another folder on the
    same volume (not so for the top folder of a drive, or one that a junction puts on
    another volume). Empty where staging stays inside. */
juce::File stagingPlaceBeside (const juce::File& vst3)
{
    if (! platform::bundlesHoldVst3Names())
        return {};
    auto parent = vst3.getParentDirectory();
    if (parent == vst3 || ! parent.isDirectory() || ! platform::onSameVolume (parent, vst3))
        return {};
    return parent;
}

/** Beside the VST3 folder, the staging folders carry its name, so that each VST3 folder
    in one parent clears only its own. */
juce::String besidePrefix (const juce::File& vst3)
{
    return juce::String (stagingPrefix) + vst3.getFileName() + "-";
}

/** Every staging folder in `place` whose name is `prefix` and a suffix without "-", so
    never one of a VST3 folder whose name merely starts like this one's. */
juce::Array<juce::File> stagingFoldersIn (const juce::File& place, const juce::String& prefix)
{
    juce::Array<juce::File> found;
    for (auto& folder : place.findChildFiles (juce::File::findDirectories, false, prefix + "*", juce::File::FollowSymlinks::no))
        if (folder.getFileName().startsWith (prefix) && ! folder.getFileName().substring (prefix.length()).containsChar ('-'))
            found.add (folder);
    return found;
}

/** A folder whose lock file a live run holds. */
bool isMarkedLive (const juce::File& folder)
{
    auto lockFile = folder.getChildFile (workLockName);
    if (platform::isSymbolicLink (lockFile) || ! platform::isRegularFile (lockFile))
        return false;
    platform::FileLock probe;
    return ! probe.acquire (lockFile, 0);
}

/** Takes the lock that marks `work` as in use by this run. */
bool markInUse (const juce::File& work, platform::FileLock& lock)
{
    auto taking = work.getChildFile (juce::String (workLockName) + ".new");
    if (! lock.acquire (taking, 0))
        return false;
    return platform::renameNoReplace (taking, work.getChildFile (workLockName));
}
/** A new staging folder for `vst3` (see `createStagingFolder`), not yet marked. */
juce::File createStagingFolderIn (const juce::File& vst3)
{
    // Where the parent cannot take it, inside as on systems whose bundles hold no such
    // name: the install still works, and a host may then list the staged bundle twice
    // only while it is staged or after a killed run, until the next install clears it.
    auto beside = stagingPlaceBeside (vst3);
    if (beside != juce::File())
    {
        auto folder = platform::createUniquePrivateFolder (beside, besidePrefix (vst3));
        if (folder != juce::File())
            return folder;
    }
    return platform::createUniquePrivateFolder (vst3, stagingPrefix);
}
} // namespace

FolderCleanup::~FolderCleanup()
{
    if (folder != juce::File())
        folder.deleteRecursively();
}

int installedMode (int storedMode, bool isFolder)
{
    // Stored permission bits, never set-uid, set-gid or sticky, and always enough for
    // the owner to replace or remove the bundle later. A folder that others may read
    // they may also enter: packers on some systems store folders as 0644, and a host
    // running as another user could not load the bundle otherwise.
    auto mode = (storedMode & 0755) | (isFolder ? 0700 : 0600);
    if (isFolder)
        mode |= (mode & 0044) >> 2;
    return mode;
}

bool existsOrIsLink (const juce::File& f)
{
    return f.exists() || platform::isSymbolicLink (f);
}

bool diskIsFull (const juce::File& folder)
{
    return folder.getBytesFreeOnVolume() < fullDiskBytes;
}

Step copyTree (const juce::File& source, const juce::File& target)
{
    auto failure = [&target]
    { return diskIsFull (target.getParentDirectory()) ? Step::noSpace : Step::failed; };

    if (platform::isSymbolicLink (source) || ! source.isDirectory() || existsOrIsLink (target))
        return Step::failed;
    if (! target.createDirectory().wasOk())
        return failure();

    for (auto& child : source.findChildFiles (juce::File::findFilesAndDirectories, false, "*",
                                              juce::File::FollowSymlinks::no))
    {
        auto copy = target.getChildFile (child.getFileName());
        if (platform::isSymbolicLink (child))
        {
            auto linkTarget = platform::symbolicLinkTarget (child);
            if (linkTarget.isEmpty())
                return Step::failed;
            if (! platform::createSymbolicLink (copy, linkTarget))
                return failure();
        }
        else if (child.isDirectory())
        {
            auto step = copyTree (child, copy);
            if (step != Step::done)
                return step;
        }
        else
        {
            if (! copyFileData (child, copy))
                return failure();
            auto mode = platform::permissionBits (child);
            if (mode >= 0)
                platform::setPermissionBits (copy, installedMode (mode, false));
        }
    }

    auto mode = platform::permissionBits (source);
    if (mode >= 0)
        platform::setPermissionBits (target, installedMode (mode, true));
    return Step::done;
}

juce::File createWorkFolder (platform::FileLock& inUse)
{
    // A folder of this run's own, never one another run or another user made: its
    // name is random and its creation fails if anything is already there.
    const auto temporary = platform::temporaryFolder();
    clearStaleWorkFolders (temporary);
    auto folder = platform::createUniquePrivateFolder (temporary, workFolderPrefix);
    if (folder != juce::File() && ! markInUse (folder, inUse))
    {
        folder.deleteRecursively();
        return {};
    }
    return folder;
}

juce::File createStagingFolder (const juce::File& vst3, platform::FileLock& inUse)
{
    auto folder = createStagingFolderIn (vst3);
    if (folder != juce::File() && ! markInUse (folder, inUse))
    {
        folder.deleteRecursively();
        return {};
    }
    return folder;
}

juce::File stagedBundle (const juce::File& staging, const juce::File& target)
{
    return staging.getChildFile (target.getFileName() + stagedSuffix);
}

juce::File outgoingBundle (const juce::File& staging, const juce::File& target)
{
    return staging.getChildFile (target.getFileName() + outgoingSuffix);
}

Swap putInPlace (const juce::File& incoming, const juce::File& target, Swapped& how)
{
    how = {};
    if (! existsOrIsLink (target))
        return platform::renameNoReplace (incoming, target) ? Swap::done : Swap::failed;

    how.hadOld = true;
    switch (platform::exchangePaths (incoming, target))
    {
        case platform::Exchange::done:
            how.exchanged = true;
            return Swap::done;
        case platform::Exchange::failed:
            return Swap::inUse;
        case platform::Exchange::unsupported:
            break;
    }

    // Where the system cannot swap two paths in one step: the old bundle goes aside
    // under a name that says where it came from, so that a run killed between the two
    // renames is put right by the next one.
    auto outgoing = outgoingBundle (incoming.getParentDirectory(), target);
    if (! platform::renameNoReplace (target, outgoing))
        return Swap::inUse;
    if (! platform::renameNoReplace (incoming, target))
    {
        platform::renameNoReplace (outgoing, target);
        return Swap::failed;
    }
    return Swap::done;
}

void putBack (const juce::File& incoming, const juce::File& target, const Swapped& how)
{
    if (how.exchanged)
    {
        platform::exchangePaths (incoming, target);
        return;
    }
    if (! how.hadOld)
    {
        platform::renameNoReplace (target, incoming);
        return;
    }
    // The new bundle goes back where it was staged, then the old one returns.
    if (! platform::renameNoReplace (target, incoming))
        target.deleteRecursively();
    platform::renameNoReplace (outgoingBundle (incoming.getParentDirectory(), target), target);
}

bool deleteOld (const juce::File& incoming, const juce::File& target, const Swapped& how)
{
    if (! how.hadOld)
        return true;
    auto old = how.exchanged ? incoming : outgoingBundle (incoming.getParentDirectory(), target);
    return old.deleteRecursively() && ! existsOrIsLink (old);
}
} // namespace placement

bool copyBundle (const juce::File& source, const juce::File& target)
{
    return placement::copyTree (source, target) == placement::Step::done;
}

void clearPlacementLeftovers (const juce::File& vst3)
{
    using namespace placement;
    // Both places: a run that could not stage beside the folder staged inside it.
    auto stagings = stagingFoldersIn (vst3, stagingPrefix);
    auto beside = stagingPlaceBeside (vst3);
    if (beside != juce::File())
        stagings.addArray (stagingFoldersIn (beside, besidePrefix (vst3)));

    for (auto& staging : stagings)
    {
        // A staging folder may be filled while a download still runs, after its run let
        // go of the install lock: such a run holds its mark. Every staging folder is made
        // and marked with the lock held, so one seen here without a live mark is a
        // killed run's.
        if (! platform::isOwnedPrivateFolder (staging) || isMarkedLive (staging))
            continue;
        // Killed between taking the old bundle aside and renaming the new one in: the
        // old one goes back, so the folder again holds what it held before the run.
        for (auto& outgoing : staging.findChildFiles (juce::File::findDirectories, false, juce::String ("*.vst3") + outgoingSuffix,
                                                      juce::File::FollowSymlinks::no))
        {
            auto name = outgoing.getFileName().dropLastCharacters ((int) std::strlen (outgoingSuffix));
            auto target = vst3.getChildFile (name);
            if (! existsOrIsLink (target))
                platform::renameNoReplace (outgoing, target);
        }
        staging.deleteRecursively();
    }
}
} // namespace install
