#pragma once

#include "products/Product.h"

/** Unpacks a package already on disk into the product's private work folder and puts its
    bundle into the VST3 folder, replacing any earlier bundle. Leaves the registry alone.
    On failure returns false with a ready-to-show message in `error`. Runs synchronously. */
bool installPackage (const juce::File& package, const Product& product, juce::String& error);
