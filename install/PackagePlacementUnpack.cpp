#include "install/PackagePlacementParts.h"
#include "install/PackageReader.h"
#include "platform/FileModes.h"
#include "text/Utf8.h"

#include <set>

namespace install
{
// What a package may hold and where its entries may go, and the unpacking itself.
namespace placement
{
namespace
{
// Link targets longer than this are not paths a bundle needs.
constexpr juce::int64 maxLinkTargetBytes = 4095;
// No file system takes a longer path, and the framework's path checks recurse once
// per part of a name: a name of tens of thousands of parts would overflow the stack.
constexpr int maxEntryNameBytes = 4095;
// Every part of a name costs a look-up of the whole path at each step that walks it,
// so the work grows with the square of a name's depth. No bundle comes near this depth
// (the hostile-archive table holds both sides of it).
constexpr int maxEntryNameParts = 256;
// A chain of links longer than the kernel's own limit is a loop.
constexpr int maxLinkHops = 40;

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
    // recursion, so asking it at every step is quadratic in a name's depth and its
    // recursion can overflow a small stack.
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
    Unpacker (EntrySource& entries, const juce::File& workFolder, const BundleRedirect* bundleRedirect, std::vector<juce::File>* placedFiles)
        : source (entries), root (workFolder), redirect (bundleRedirect), placed (placedFiles)
    {
    }

    Step run()
    {
        int count = 0;
        for (PackageReader::Entry entry;;)
        {
            auto next = source.next (entry);
            if (next == PackageReader::Next::damaged)
                return Step::failed;
            if (next == PackageReader::Next::end)
                break;
            // A worker asked to stop leaves between entries: the work folder goes with it.
            if (juce::Thread::currentThreadShouldExit())
                return Step::failed;
            ++count;
            if (placed != nullptr)
                placed->emplace_back();
            if (! extract (entry))
                return writeFailed ? (diskIsFull (root) ? Step::noSpace : Step::failed) : Step::failed;
        }
        if (count == 0)
            return Step::failed;

        // A link unpacked later can change where an earlier one leads.
        for (auto& link : links)
            if (! linkStaysInside (baseOf (link), link))
                return Step::failed;

        // Folder modes last, as unzip does, so a read-only folder is still filled first.
        for (auto& [folder, mode] : folderModes)
            platform::setPermissionBits (folder, installedMode (mode, true));
        return Step::done;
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
        juce::File base;
        auto target = placeOf (inside, base);
        if (! target.getFullPathName().startsWith (base.getFullPathName() + juce::File::getSeparatorString()))
            return false;
        if (placed != nullptr)
            placed->back() = target;

        if (entry.kind == PackageReader::Entry::Kind::folder)
        {
            if (leadsThroughLink (base, target))
                return false;
            if (! target.createDirectory().wasOk())
                return diskFault();
            if (entry.mode >= 0)
                folderModes.emplace_back (target, entry.mode);
            return true;
        }

        if (leadsThroughLink (base, target.getParentDirectory()))
            return false;
        // Names keep their bytes, so two that differ only in their Unicode form, or in
        // case, are two files; a file system that takes them for one cannot hold the
        // package, which is refused rather than installed with one of them missing. An
        // entry named again with the very same bytes replaces the earlier one.
        if (existsOrIsLink (target) && (placedNames.count (inside) == 0 || ! target.deleteFile()))
            return false;
        if (! target.getParentDirectory().createDirectory().wasOk())
            return diskFault();
        placedNames.insert (inside);

        if (entry.kind == PackageReader::Entry::Kind::link)
            return extractLink (entry, target);

        {
            // Unbuffered, and never flushed: the framework's flush syncs the file to the
            // disk, which made a package of a thousand small files take seconds on a busy
            // disk. A write that fails says so at once.
            juce::FileOutputStream out (target, 0);
            if (out.failedToOpen())
                return diskFault();
            if (! source.readData ([this, &out] (const void* data, size_t size)
                                   { return out.write (data, size) || diskFault(); }))
                return false;
            if (out.getStatus().failed())
                return diskFault();
        }

        // The times the package stored are not kept: a host rescans a module only when
        // its file is newer than what it cached, so every install must look new to it.
        if (entry.mode >= 0)
            platform::setPermissionBits (target, installedMode (entry.mode, false));
        return true;
    }

    bool extractLink (const PackageReader::Entry& entry, const juce::File& target)
    {
        const auto& linkTarget = entry.linkTarget;
        if (linkTarget.isEmpty() || (juce::int64) linkTarget.getNumBytesAsUTF8() > maxLinkTargetBytes
            || isAbsoluteLinkTarget (linkTarget))
            return false;
        if (! platform::createSymbolicLink (target, linkTarget))
            return diskFault();

        links.add (target);
        return linkStaysInside (baseOf (target), target);
    }

    /** Where an entry's path lands, and the folder it must stay below: the work folder,
        or for the product's bundle, when redirected, the staging folder. */
    juce::File placeOf (const juce::String& inside, juce::File& base) const
    {
        base = root;
        if (redirect == nullptr)
            return root.getChildFile (inside);
        const auto top = inside.upToFirstOccurrenceOf ("/", false, false);
        const bool isBundle = juce::File::areFileNamesCaseSensitive() ? top == redirect->name : top.equalsIgnoreCase (redirect->name);
        if (! isBundle)
            return root.getChildFile (inside);
        base = redirect->staged.getParentDirectory();
        const auto rest = inside.fromFirstOccurrenceOf ("/", false, false);
        return rest.isEmpty() ? redirect->staged : redirect->staged.getChildFile (rest);
    }

    juce::File baseOf (const juce::File& f) const
    {
        if (redirect != nullptr && (f == redirect->staged || f.isAChildOf (redirect->staged)))
            return redirect->staged.getParentDirectory();
        return root;
    }

    bool diskFault()
    {
        writeFailed = true;
        return false;
    }

    EntrySource& source;
    juce::File root;
    const BundleRedirect* redirect;
    std::vector<juce::File>* placed;
    /** What failed was the disk, not the package. */
    bool writeFailed = false;
    juce::Array<juce::File> links;
    std::set<juce::String> placedNames;
    std::vector<std::pair<juce::File, int>> folderModes;
};
} // namespace

Step unpackPackage (const juce::File& package, const juce::File& folder)
{
    PackageReader reader (package);
    if (! reader.opened())
        return Step::failed;
    EntrySource source { [&reader] (PackageReader::Entry& e)
                         { return reader.next (e); },
                         [&reader] (const auto& sink)
                         { return reader.readData (sink); } };
    return Unpacker (source, folder, nullptr, nullptr).run();
}

Step unpackEntries (EntrySource& source, const juce::File& folder, const BundleRedirect& redirect, std::vector<juce::File>& placed)
{
    return Unpacker (source, folder, &redirect, &placed).run();
}
} // namespace placement
} // namespace install
