#include "install/PluginRemoval.h"

#include "install/InstallLock.h"
#include "install/PackagePlacement.h"
#include "platform/FileModes.h"
#include "products/InstalledRegistry.h"

namespace install
{
bool removePlugin (const products::Product& product, juce::String& error, int lockTimeoutMs)
{
    auto bundle = products::bundleFile (product);

    platform::FileLock lock;
    if (bundle != juce::File())
    {
        if (auto refused = takeInstallLock (lock, lockTimeoutMs); refused.isNotEmpty())
        {
            error = refused;
            return false;
        }
        clearPlacementLeftovers (bundle.getParentDirectory());
    }

    // A removal that could not be recorded would leave the registry naming a product
    // that is gone: the bundle stays unless the registry can take the change.
    if (! products::canRecordInstalledVersion (error))
        return false;

    if (bundle.isDirectory() && ! bundle.deleteRecursively())
    {
        const juce::String sentence = "Close your DAW and try again (the plug-in is in use).";
        const auto why = platform::whyUndeletable (bundle);
        error = why.isEmpty() ? sentence : sentence + " " + why;
        return false;
    }

    return products::recordInstalledVersion (product.id, {}, error);
}
} // namespace install
