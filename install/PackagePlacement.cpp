#include "install/PackagePlacement.h"

#include "install/PackageReader.h"
#include "platform/LocalFiles.h"
#include "platform/Platform.h"
#include "products/InstalledRegistry.h"
#include "text/Utf8.h"

#include <cstring>

namespace
{
const char* const unpackFailedMessage = "Couldn't unpack the installer.";
const char* const packageIncompleteMessage = "The installer package is incomplete.";
const char* const copyFailedMessage = "Couldn't copy into the VST3 folder. Run OSKEL AUDIO Ruzaviz as administrator.";

juce::String bundleInUseMessage (const Product& product)
{
    return "Close your DAW and try again (" + product.name + " is in use).";
}

// Link targets longer than this are not paths a bundle needs.
constexpr juce::int64 maxLinkTargetBytes = 4095;
// No file system takes a longer path, and the framework's path checks recurse once
// per part of a name: a name of tens of thousands of parts would overflow the stack.
constexpr int maxEntryNameBytes = 4095;
// Every part of a name costs a look-up of the whole path at each step that walks it,
// so a few hundred entries of a thousand parts each kept an install busy for minutes.
// No bundle comes near this depth.
constexpr int maxEntryNameParts = 256;
// A chain of links longer than the kernel's own limit is a loop.
constexpr int maxLinkHops = 40;

/** Stored permission bits, never set-uid, set-gid or sticky, and always enough for
    the owner to replace or remove the bundle later. A folder that others may read
    they may also enter: packers on some systems store folders as 0644, and a host
    running as another user could not load the bundle otherwise. */
int installedMode (int storedMode, bool isFolder)
{
    auto mode = (storedMode & 0755) | (isFolder ? 0700 : 0600);
    if (isFolder)
        mode |= (mode & 0044) >> 2;
    return mode;
}

bool existsOrIsLink (const juce::File& f)
{
    return f.exists() || platform::isSymbolicLink (f);
}

bool isAbsoluteLinkTarget (const juce::String& target)
{
    return target.startsWithChar ('/') || target.startsWithChar ('\\')
           || (target.length() >= 2 && target[1] == ':');
}

juce::StringArray pathParts (const juce::String& path)
{
    juce::StringArray parts;
    parts.addTokens (path.replaceCharacter ('\\', '/'), "/", "");
    return parts;
}

/** The path or one of its folders below `root` is a link. Nothing is ever written
    through a link, so an entry cannot reach outside the work folder by one. */
bool leadsThroughLink (const juce::File& root, const juce::File& path)
{
    // One walk up to the root, never `isAChildOf`: that is itself a walk up, by
    // recursion, so asking it at every step made a name of a few thousand parts take
    // minutes, and its depth overflowed the stack of a sanitizer build.
    const auto rootLength = root.getFullPathName().length();
    for (auto p = path; p.getFullPathName().length() > rootLength; p = p.getParentDirectory())
        if (platform::isSymbolicLink (p))
            return true;
    return false;
}

/** An entry name made relative to the work folder part by part, as the framework's
    `getChildFile` would resolve it: false when it leads out of the folder or names
    the folder itself, or has more parts than any bundle needs. Empty parts and "."
    are dropped, ".." goes up one part. */
bool pathInsideRoot (const juce::String& path, juce::String& inside)
{
    juce::StringArray kept;
    for (auto& part : pathParts (path))
    {
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..")
        {
            if (kept.isEmpty())
                return false;
            kept.remove (kept.size() - 1);
            continue;
        }
        kept.add (part);
    }
    if (kept.size() > maxEntryNameParts)
        return false;
    inside = kept.joinIntoString ("/");
    // The framework takes "~" and drive letters as absolute too, and would leave the folder.
    return ! kept.isEmpty() && ! path.startsWithChar ('/') && ! juce::File::isAbsolutePath (inside);
}

/** Follows a link as the system would, hop by hop through the links of the unpacked
    tree, and says whether it stays inside the top-level folder that holds it (for the
    product's files, the bundle folder). A lexical look alone is not enough: "a/../x"
    leaves the folder when "a" is itself a link to ".". */
bool linkStaysInside (const juce::File& root, const juce::File& link)
{
    auto current = pathParts (link.getRelativePathFrom (root));
    if (current.size() < 2)
        return false;
    current.remove (current.size() - 1);

    auto pending = pathParts (platform::symbolicLinkTarget (link));
    int hops = 0;
    while (! pending.isEmpty())
    {
        auto part = pending[0];
        pending.remove (0);

        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..")
        {
            if (current.size() <= 1)
                return false;
            current.remove (current.size() - 1);
            continue;
        }

        current.add (part);
        auto here = root.getChildFile (current.joinIntoString ("/"));
        if (platform::isSymbolicLink (here))
        {
            auto target = platform::symbolicLinkTarget (here);
            if (++hops > maxLinkHops || target.isEmpty() || isAbsoluteLinkTarget (target))
                return false;
            current.remove (current.size() - 1);
            auto spliced = pathParts (target);
            spliced.addArray (pending);
            pending = spliced;
        }
    }
    return true;
}

class Unpacker
{
public:
    Unpacker (const juce::File& packageFile, const juce::File& workFolder) : reader (packageFile), root (workFolder) {}

    bool run()
    {
        if (! reader.opened())
            return false;

        int count = 0;
        for (PackageReader::Entry entry;;)
        {
            auto next = reader.next (entry);
            if (next == PackageReader::Next::damaged)
                return false;
            if (next == PackageReader::Next::end)
                break;
            // A worker asked to stop leaves between entries: the work folder goes with it.
            if (juce::Thread::currentThreadShouldExit())
                return false;
            ++count;
            if (! extract (entry))
                return false;
        }
        if (count == 0)
            return false;

        // A link unpacked later can change where an earlier one leads.
        for (auto& link : links)
            if (! linkStaysInside (root, link))
                return false;

        // Folder modes last, as unzip does, so a read-only folder is still filled first.
        for (auto& [folder, mode] : folderModes)
            platform::setPermissionBits (folder, installedMode (mode, true));
        return true;
    }

private:
    bool extract (const PackageReader::Entry& entry)
    {
        // Never read as if it were plain: the bytes would be the encrypted ones.
        if (entry.encrypted)
            return false;
        auto path = entry.name.replaceCharacter ('\\', '/');
        if (path.isEmpty())
            return true;
        if ((int) path.getNumBytesAsUTF8() > maxEntryNameBytes || ! utf8::isStrict (path))
            return false;

        juce::String inside;
        if (! pathInsideRoot (path, inside))
            return false;
        auto target = root.getChildFile (inside);
        if (! target.getFullPathName().startsWith (root.getFullPathName() + juce::File::getSeparatorString()))
            return false;

        if (entry.kind == PackageReader::Entry::Kind::folder)
        {
            if (leadsThroughLink (root, target) || ! target.createDirectory().wasOk())
                return false;
            if (entry.mode >= 0)
                folderModes.emplace_back (target, entry.mode);
            return true;
        }

        if (leadsThroughLink (root, target.getParentDirectory()))
            return false;
        if (existsOrIsLink (target) && ! target.deleteFile())
            return false;
        if (! target.getParentDirectory().createDirectory().wasOk())
            return false;

        if (entry.kind == PackageReader::Entry::Kind::link)
            return extractLink (entry, target);

        {
            // Unbuffered, and never flushed: the framework's flush syncs the file to the
            // disk, which made a package of a thousand small files take seconds on a busy
            // disk. A write that fails says so at once.
            juce::FileOutputStream out (target, 0);
            if (out.failedToOpen())
                return false;
            if (! reader.readData ([&out] (const void* data, size_t size)
                                   { return out.write (data, size); }))
                return false;
            if (out.getStatus().failed())
                return false;
        }

        if (entry.mode >= 0)
            platform::setPermissionBits (target, installedMode (entry.mode, false));
        target.setLastModificationTime (entry.modified);
        return true;
    }

    bool extractLink (const PackageReader::Entry& entry, const juce::File& target)
    {
        const auto& linkTarget = entry.linkTarget;
        if (linkTarget.isEmpty() || (juce::int64) linkTarget.getNumBytesAsUTF8() > maxLinkTargetBytes
            || isAbsoluteLinkTarget (linkTarget) || ! platform::createSymbolicLink (target, linkTarget))
            return false;

        links.add (target);
        return linkStaysInside (root, target);
    }

    PackageReader reader;
    juce::File root;
    juce::Array<juce::File> links;
    std::vector<std::pair<juce::File, int>> folderModes;
};

// Names no host scans for bundles: they do not end in ".vst3".
const char* const workFolderPrefix = "OSKEL-Ruzaviz-";
// Inside a work folder: the unpacked package, and the lock its run holds for as long as
// the folder lives, so the next run can tell a folder a killed run left from one that a
// live run is still unpacking into. The lock is taken under another name and renamed to
// this one, so a lock file under this name is always held from its first moment on.
const char* const unpackedFolderName = "package";
const char* const workLockName = "in-use";
const char* const stagingPrefix = ".OSKEL-Ruzaviz-staging-";
const char* const outgoingSuffix = ".old";

/** Deletes a folder with everything in it when the scope ends, links not followed. */
struct FolderCleanup
{
    ~FolderCleanup()
    {
        if (folder != juce::File())
            folder.deleteRecursively();
    }
    juce::File folder;
};

enum class Swap
{
    done,
    inUse,
    failed
};

/** Where the system cannot swap two paths in one step: the old bundle goes aside into
    the staging folder under a name that says where it came from, so that a run killed
    between the two renames is put right by the next one. */
Swap swapByTwoRenames (const juce::File& incoming, const juce::File& target)
{
    auto outgoing = incoming.getSiblingFile (target.getFileName() + outgoingSuffix);
    if (! platform::renameNoReplace (target, outgoing))
        return Swap::inUse;
    if (! platform::renameNoReplace (incoming, target))
    {
        platform::renameNoReplace (outgoing, target);
        return Swap::failed;
    }
    if (! outgoing.deleteRecursively())
    {
        // Put what is left of the old bundle back, as a host still holding it expects.
        target.deleteRecursively();
        platform::renameNoReplace (outgoing, target);
        return Swap::inUse;
    }
    return Swap::done;
}

/** Replaces the bundle at `target` by the complete one at `incoming` (in the staging
    folder of the same VST3 folder), so that at every moment the target is the whole
    old bundle or the whole new one. */
Swap swapIn (const juce::File& incoming, const juce::File& target)
{
    if (! existsOrIsLink (target))
        return platform::renameNoReplace (incoming, target) ? Swap::done : Swap::failed;

    switch (platform::exchangePaths (incoming, target))
    {
        case platform::Exchange::unsupported:
            return swapByTwoRenames (incoming, target);
        case platform::Exchange::failed:
            return Swap::inUse;
        case platform::Exchange::done:
            break;
    }

    // The old bundle now sits in the staging folder. One that cannot be deleted whole
    // is held by a host: what is left of it goes back, and the install is reported.
    if (! incoming.deleteRecursively() || existsOrIsLink (incoming))
    {
        platform::exchangePaths (incoming, target);
        return Swap::inUse;
    }
    return Swap::done;
}
} // namespace

bool copyBundle (const juce::File& source, const juce::File& target)
{
    if (platform::isSymbolicLink (source) || ! source.isDirectory() || ! target.createDirectory().wasOk())
        return false;

    for (auto& child : source.findChildFiles (juce::File::findFilesAndDirectories, false, "*",
                                              juce::File::FollowSymlinks::no))
    {
        auto copy = target.getChildFile (child.getFileName());
        if (platform::isSymbolicLink (child))
        {
            auto linkTarget = platform::symbolicLinkTarget (child);
            if (linkTarget.isEmpty() || ! platform::createSymbolicLink (copy, linkTarget))
                return false;
        }
        else if (child.isDirectory())
        {
            if (! copyBundle (child, copy))
                return false;
        }
        else
        {
            if (! child.copyFileTo (copy))
                return false;
            auto mode = platform::permissionBits (child);
            if (mode >= 0)
                platform::setPermissionBits (copy, installedMode (mode, false));
        }
    }

    auto mode = platform::permissionBits (source);
    if (mode >= 0)
        platform::setPermissionBits (target, installedMode (mode, true));
    return true;
}

namespace
{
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

/** Takes the lock that marks `work` as in use by this run. */
bool markInUse (const juce::File& work, platform::FileLock& lock)
{
    auto taking = work.getChildFile (juce::String (workLockName) + ".new");
    if (! lock.acquire (taking, 0))
        return false;
    return platform::renameNoReplace (taking, work.getChildFile (workLockName));
}
} // namespace

void clearPlacementLeftovers (const juce::File& vst3)
{
    for (auto& staging : vst3.findChildFiles (juce::File::findDirectories, false, juce::String (stagingPrefix) + "*",
                                              juce::File::FollowSymlinks::no))
    {
        if (! platform::isOwnedPrivateFolder (staging))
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

bool installPackage (const juce::File& package, const Product& product, juce::String& error,
                     const std::function<void()>& whilePlaced, int lockTimeoutMs)
{
    // Checked on what is opened, so a FIFO or a device named as the package cannot stall the reading.
    if (! platform::isRegularFile (package))
    {
        error = unpackFailedMessage;
        return false;
    }

    // A folder of this run's own, never one another run or another user made: its
    // name is random and its creation fails if anything is already there.
    const auto temporary = platform::temporaryFolder();
    clearStaleWorkFolders (temporary);
    FolderCleanup work;
    work.folder = platform::createUniquePrivateFolder (temporary, workFolderPrefix);
    // Let go before the folder is deleted (declared after it), as Windows deletes no open file.
    platform::FileLock inUse;
    auto unpacked = work.folder.getChildFile (unpackedFolderName);
    if (work.folder == juce::File() || ! markInUse (work.folder, inUse) || ! unpacked.createDirectory().wasOk()
        || ! Unpacker (package, unpacked).run())
    {
        error = unpackFailedMessage;
        return false;
    }

    auto source = unpacked.getChildFile (product.name + ".vst3");
    if (platform::isSymbolicLink (source) || ! source.isDirectory())
    {
        error = packageIncompleteMessage;
        return false;
    }

    auto target = bundleFile (product);
    if (target == juce::File())
    {
        error = copyFailedMessage;
        return false;
    }
    auto folder = target.getParentDirectory();
    folder.createDirectory();

    platform::FileLock lock;
    if (auto refused = takeInstallLock (lock, lockTimeoutMs); refused.isNotEmpty())
    {
        error = refused;
        return false;
    }
    clearPlacementLeftovers (folder);

    // The new bundle is made complete beside the old one, on the same file system, so
    // the swap that follows is a rename.
    FolderCleanup staging;
    staging.folder = platform::createUniquePrivateFolder (folder, stagingPrefix);
    auto incoming = staging.folder.getChildFile (target.getFileName());
    if (staging.folder == juce::File()
        || (! platform::renameNoReplace (source, incoming) && ! copyBundle (source, incoming)))
    {
        error = copyFailedMessage;
        return false;
    }

    switch (swapIn (incoming, target))
    {
        case Swap::inUse:
            error = bundleInUseMessage (product);
            return false;
        case Swap::failed:
            error = copyFailedMessage;
            return false;
        case Swap::done:
            break;
    }

    if (whilePlaced != nullptr)
        whilePlaced();
    return true;
}
