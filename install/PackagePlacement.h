#pragma once

#include "products/Product.h"

/** Unpacks a package already on disk into the product's private work folder and puts its
    bundle into the VST3 folder, replacing any earlier bundle. Leaves the registry alone.
    On failure returns false with a ready-to-show message in `error`. Runs synchronously
    on the calling thread (the install worker, or the main thread of the command line). */
bool installPackage (const juce::File& package, const Product& product, juce::String& error);

/** The fallback when the unpacked bundle cannot be renamed into place (another volume):
    copies the folder tree, symbolic links as links (never what they point to) and files
    with their permission bits. False at the first thing that cannot be copied. */
bool copyBundle (const juce::File& source, const juce::File& target);
