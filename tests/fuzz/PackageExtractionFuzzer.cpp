// A package from the fuzzer's bytes, installed over an earlier bundle, from its file
// and as it would stream in. After every input and each way: no file system change outside the work folder and the product's bundle
// (the write guard refuses and records any), no link in a placed bundle leading
// out of it, no set-uid or set-gid file, the work folder gone, the neighbouring
// product untouched, and a refused package leaves the earlier bundle as it was.
#include "install/PackagePlacement.h"
#include "install/StreamedUnpack.h"
#include "platform/FileModes.h"
#include "products/InstalledRegistry.h"
#include "products/Product.h"
#include "support/FuzzInput.h"
#include "support/FuzzSandbox.h"
#include "support/WriteGuard.h"

#include <climits>
#include <cstdlib>
#include <sys/stat.h>

namespace
{
const juce::StringArray knownMessages {
    "Couldn't unpack the installer.",
    "The installer package is incomplete.",
    "Close your DAW and try again (KV-Dust is in use).",
    "Not enough free space in the temporary folder. Free up some space on its disk and try again.",
    "Not enough free space in the VST3 folder. Free up some space on its disk and try again."
};

bool isInside (const std::string& path, const std::string& folder)
{
    return path == folder || path.compare (0, folder.size() + 1, folder + "/") == 0;
}

/** Every link below `folder` (not followed), with where it finally leads. */
void checkLinksStayInside (const juce::File& folder, const std::string& bundleRoot)
{
    for (auto& child : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*",
                                              juce::File::FollowSymlinks::no))
    {
        const auto path = child.getFullPathName().toStdString();
        struct stat info
        {
        };
        if (lstat (path.c_str(), &info) != 0)
            continue;
        if (S_ISLNK (info.st_mode))
        {
            auto target = platform::symbolicLinkTarget (child);
            auto resolved = writeguard::canonicalParent (
                target.startsWithChar ('/') ? target.toStdString()
                                            : (folder.getFullPathName() + "/" + target).toStdString());
            char real[PATH_MAX] = {};
            if (realpath (path.c_str(), real) != nullptr)
                resolved = real;
            fuzzinput::check (isInside (resolved, bundleRoot), "a link in the placed bundle leads out of it",
                              child.getFullPathName() + " -> " + target);
            continue;
        }
        fuzzinput::check ((info.st_mode & (S_ISUID | S_ISGID)) == 0, "a placed file is set-uid or set-gid", child.getFullPathName());
        if (S_ISDIR (info.st_mode))
            checkLinksStayInside (child, bundleRoot);
    }
}

juce::String treeOf (const juce::File& folder)
{
    juce::StringArray lines;
    for (auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no))
        lines.add (f.getRelativePathFrom (folder) + (f.isDirectory() ? "/" : " " + f.loadFileAsString()));
    lines.sort (false);
    return lines.joinIntoString ("\n");
}
} // namespace

namespace
{
void installOnce (const uint8_t* data, size_t size, bool streamed)
{
    auto& box = FuzzSandbox::get();
    const auto product = *products::findProduct ("kv-dust");
    const auto bundle = products::bundleFile (product);
    const auto neighbour = box.makeBundle ("KV-Glue", "neighbour");
    static const auto neighbourTree = treeOf (neighbour);

    bundle.deleteRecursively();
    box.makeBundle ("KV-Dust", "previous");
    const auto previousTree = treeOf (bundle);

    auto package = box.work.getChildFile ("package.zip");
    package.replaceWithData (data, size);

    // The new bundle is staged in a folder of a random name beside the old one, so the
    // whole VST3 folder is open to the install; what is left in it is checked below.
    writeguard::allow ({ box.tmp.getFullPathName().toStdString(), bundle.getParentDirectory().getFullPathName().toStdString(),
                         install::installLockFile().getFullPathName().toStdString() });
    writeguard::arm();
    juce::String error;
    const bool ok = streamed ? install::installPackageStreamed (package, product, error)
                             : install::installPackage (package, product, error);
    const auto refused = writeguard::disarm();

    for (auto& call : refused)
        std::fprintf (stderr, "refused: %s\n", call.c_str());
    fuzzinput::check (refused.empty(), "the install tried to change something outside its folders");

    fuzzinput::check (box.tmp.findChildFiles (juce::File::findFilesAndDirectories, false).isEmpty(),
                      "something was left in the temporary folder");
    fuzzinput::check (treeOf (neighbour) == neighbourTree, "another product's bundle changed");
    fuzzinput::check (bundle.getParentDirectory().findChildFiles (juce::File::findFilesAndDirectories, false).size() == 2,
                      "something besides the two bundles was left in the VST3 folder");

    if (ok)
    {
        fuzzinput::check (error.isEmpty(), "success with a message", error);
        fuzzinput::check (! platform::isSymbolicLink (bundle) && bundle.isDirectory(), "the placed bundle is not a real folder");
        char real[PATH_MAX] = {};
        fuzzinput::check (realpath (bundle.getFullPathName().toRawUTF8(), real) != nullptr, "the placed bundle cannot be resolved");
        checkLinksStayInside (bundle, real);
    }
    else
    {
        fuzzinput::check (knownMessages.contains (error) || error.startsWith ("Couldn't copy into the VST3 folder")
                              || error.startsWith (knownMessages[2] + " "),
                          "failure without one of the known messages", error);
        if (error == knownMessages[0] || error == knownMessages[1])
            fuzzinput::check (treeOf (bundle) == previousTree, "a refused package changed the earlier bundle");
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // From the file, and as if it streamed in (the same rules, another reader).
    installOnce (data, size, false);
    installOnce (data, size, true);
    return 0;
}
