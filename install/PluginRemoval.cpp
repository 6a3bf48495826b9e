/*
 * Removes an installed bundle under the install lock and clears its registry record last, so that
 * a deletion that fails leaves the record standing.
 */
#include "install/PluginRemoval.h"

#include "install/InstallLock.h"
#include "install/PackagePlacement.h"
#include "products/InstalledRegistry.h"

namespace install
{
bool removePlugin (const products::Product& product, juce::String& error, int lockTimeoutMs)
{
    auto bundle = products::bundleFile (product);

    platform::FileLock lock;
    // Without a bundle path there is no folder to lock or delete, and only the record is cleared.
    if (bundle != juce::File())
    {
        if (auto refused = takeInstallLock (lock, lockTimeoutMs); refused.isNotEmpty())
        {
            error = refused;
            return false;
        }
        clearPlacementLeftovers (bundle.getParentDirectory());
    }

    // A bundle folder that is already gone is no error.
    if (bundle.isDirectory() && ! bundle.deleteRecursively())
    {
        error = "Close your DAW and try again (the plug-in is in use).";
        return false;
    }

    products::recordInstalledVersion (product.id, {});
    return true;
}
} // namespace install
