#include "install/PackagePlacement.h"

#include "install/PackagePlacementParts.h"
#include "platform/FileModes.h"
#include "platform/KnownFolders.h"
#include "platform/LocalFiles.h"
#include "products/InstalledRegistry.h"

namespace install
{
using namespace placement;

namespace placement
{
const char* const unpackFailedMessage = "Couldn't unpack the installer.";
const char* const packageIncompleteMessage = "The installer package is incomplete.";
const char* const vst3FolderFullMessage = "Not enough free space in the VST3 folder. Free up some space on its disk and try again.";
const char* const temporaryFolderFullMessage = "Not enough free space in the temporary folder. Free up some space on its disk and try again.";
namespace
{
const char* const unpackedFolderName = "package";

/** The sentence of a bundle in use, then what else keeps it where the system tells. */
juce::String bundleInUseMessage (const products::Product& product, const juce::File& bundle)
{
    const juce::String sentence = "Close your DAW and try again (" + product.name + " is in use).";
    const auto why = platform::whyUndeletable (bundle);
    return why.isEmpty() ? sentence : sentence + " " + why;
}
} // namespace

juce::String notPlacedMessage (const juce::File& vst3, Step step)
{
    return step == Step::noSpace ? juce::String (vst3FolderFullMessage) : platform::vst3FolderNotWritableMessage (vst3);
}

bool swapIn (const juce::File& incoming, const juce::File& target, const products::Product& product, juce::String& error,
             const std::function<bool (juce::String& error)>& whilePlaced)
{
    const auto folder = target.getParentDirectory();
    const auto previousVersion = whilePlaced != nullptr ? products::recordedVersion (product.id) : juce::String();
    Swapped how;
    switch (putInPlace (incoming, target, how))
    {
        case Swap::inUse:
            error = bundleInUseMessage (product, target);
            return false;
        case Swap::failed:
            error = notPlacedMessage (folder, Step::failed);
            return false;
        case Swap::done:
            break;
    }

    // While the old bundle still waits aside, so that a failure puts it back whole.
    if (whilePlaced != nullptr && ! whilePlaced (error))
    {
        putBack (incoming, target, how);
        return false;
    }

    // The old bundle that cannot be deleted whole is held by a host: what is left of it
    // goes back, as the host expects, and with it the version it was recorded with.
    if (! deleteOld (incoming, target, how))
    {
        putBack (incoming, target, how);
        if (whilePlaced != nullptr)
            products::recordInstalledVersion (product.id, previousVersion);
        error = bundleInUseMessage (product, target);
        return false;
    }
    return true;
}
} // namespace placement

bool installPackage (const juce::File& package, const products::Product& product, juce::String& error,
                     const std::function<bool (juce::String& error)>& whilePlaced, int lockTimeoutMs)
{
    // Checked on what is opened, so a FIFO or a device named as the package cannot stall the reading.
    if (! platform::isRegularFile (package))
    {
        error = unpackFailedMessage;
        return false;
    }

    FolderCleanup work;
    // Let go before the folder is deleted (declared after it), as Windows deletes no open file.
    platform::FileLock inUse;
    work.folder = createWorkFolder (inUse);
    auto unpacked = work.folder.getChildFile (unpackedFolderName);
    auto unpacking = work.folder == juce::File() || ! unpacked.createDirectory().wasOk()
                         ? (diskIsFull (platform::temporaryFolder()) ? Step::noSpace : Step::failed)
                         : unpackPackage (package, unpacked);
    if (unpacking != Step::done)
    {
        error = unpacking == Step::noSpace ? temporaryFolderFullMessage : unpackFailedMessage;
        return false;
    }

    auto source = unpacked.getChildFile (product.name + ".vst3");
    if (platform::isSymbolicLink (source) || ! source.isDirectory())
    {
        error = packageIncompleteMessage;
        return false;
    }

    auto target = products::bundleFile (product);
    if (target == juce::File())
    {
        error = platform::vst3FolderNotWritableMessage ({});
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

    // The new bundle is made complete on the old one's file system, so the swap that
    // follows is a rename. Nothing staged is where a host takes it for a bundle.
    FolderCleanup staging;
    // Let go before the folder is deleted (declared after it), as Windows deletes no open file.
    platform::FileLock stagingMark;
    staging.folder = createStagingFolder (folder, stagingMark);
    if (staging.folder == juce::File())
    {
        error = notPlacedMessage (folder, diskIsFull (folder) ? Step::noSpace : Step::failed);
        return false;
    }
    auto incoming = stagedBundle (staging.folder, target);
    if (! platform::renameNoReplace (source, incoming))
    {
        auto copying = copyTree (source, incoming);
        if (copying != Step::done)
        {
            error = notPlacedMessage (folder, copying);
            return false;
        }
    }

    return swapIn (incoming, target, product, error, whilePlaced);
}
} // namespace install
