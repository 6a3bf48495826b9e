#pragma once

#include "install/InstallLock.h"
#include "products/Product.h"

namespace install
{
/** Deletes the product's bundle folder and its registry member, under the VST3 folder's
    install lock. The bundle is deleted only once the registry has been found able to
    take the change. On failure (the registry cannot be read as an object or written,
    the folder could not be deleted completely, or another install held the lock past
    the time limit) returns false with a message in `error` and leaves the registry
    alone. */
bool removePlugin (const products::Product& product, juce::String& error, int lockTimeoutMs = installLockTimeoutMs);
} // namespace install
