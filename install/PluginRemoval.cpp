#include "install/PluginRemoval.h"

#include "products/InstalledRegistry.h"

bool removePlugin (const Product& product, juce::String& error)
{
    auto bundle = bundleFile (product);
    if (bundle.isDirectory() && ! bundle.deleteRecursively())
    {
        error = "Close your DAW and try again (the plug-in is in use).";
        return false;
    }

    recordInstalledVersion (product.id, {});
    return true;
}
