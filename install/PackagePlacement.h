#pragma once

#include "install/InstallLock.h"
#include "products/Product.h"

#include <functional>

namespace install
{
/** Unpacks a package already on disk into a new private work folder and puts its bundle
    into the VST3 folder, replacing any earlier bundle whole; every placed file and
    folder carries the time of the install, whatever the package stored. The bundle is
    swapped in under the VST3 folder's install lock; `whilePlaced` runs under that lock
    once the new bundle is in place (the install worker records the version there).
    When it returns false (with its message in `error`) the old bundle goes back whole;
    when the old bundle then turns out to be held by a host, it goes back and the
    product's registry member is set back to what it was. Without `whilePlaced` the
    registry is left alone. On failure returns false with a ready-to-show message in
    `error`. Runs synchronously on the calling thread (the install worker, or the main
    thread of the command line). */
bool installPackage (const juce::File& package, const products::Product& product, juce::String& error,
                     const std::function<bool (juce::String& error)>& whilePlaced = {},
                     int lockTimeoutMs = installLockTimeoutMs);

/** Puts back or deletes what a placement killed half-way left in the VST3 folder.
    Call with the install lock held. */
void clearPlacementLeftovers (const juce::File& vst3);

/** The fallback when the unpacked bundle cannot be renamed into place (another volume):
    copies the folder tree, symbolic links as links (never what they point to) and files
    with their permission bits, every write checked. False at the first thing that
    cannot be copied whole. */
bool copyBundle (const juce::File& source, const juce::File& target);
} // namespace install
