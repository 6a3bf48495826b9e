#pragma once

#include "products/Product.h"

namespace products
{
/** Where bundles go and which version of each product was installed.
    Locations are resolved afresh on every call. */

/** `OSKEL_VST3_DIR` when set and not empty, else the system's VST3 folder. */
juce::File vst3Folder();

/** The product's bundle folder: `name` + ".vst3" inside `vst3Folder`; the empty path
    when the VST3 folder is unknown (no override and no home folder). */
juce::File bundleFile (const Product& product);

/** "installed.json": beside the override folder when `OSKEL_VST3_DIR` is set, else the system's place. */
juce::File installedRegistryFile();

/** Empty when the bundle folder is absent (or the id unknown), "?" when present without a
    recorded version, otherwise the recorded version exactly as stored. */
juce::String installedVersion (const juce::String& productId);

/** `installedVersion` of each id, the registry read once for all of them: what a refresh
    of every card needs, with a registry of any size. */
juce::StringArray installedVersions (const juce::StringArray& productIds);

/** Sets (non-empty version) or deletes (empty version) the product's member. Safe to
    call from any thread (one process-wide lock around read, change, write). A registry
    whose bytes cannot be taken for a JSON object (not a regular file, too large, not
    strict UTF-8, a byte-order mark or a NUL, not JSON, too deep, a number beyond the
    parser, an array) is never written over: the other products' versions may still be
    in it. A missing or empty one starts empty. False, with a ready-to-show message in
    `error`, when the file was left as it was. */
bool recordInstalledVersion (const juce::String& productId, const juce::String& version, juce::String& error);

/** True when `recordInstalledVersion` could change the registry now: it reads as an
    object (or is missing or empty) and its folder takes a new file. For a change that
    must not happen unless it can be recorded, checked before it starts; false with the
    message that `recordInstalledVersion` would give. */
bool canRecordInstalledVersion (juce::String& error);

/** The same where no one is told of a failure. */
bool recordInstalledVersion (const juce::String& productId, const juce::String& version);

/** The product's member exactly as stored, whether or not its bundle is present. */
juce::String recordedVersion (const juce::String& productId);
} // namespace products
