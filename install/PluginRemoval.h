#pragma once

#include "products/Product.h"

/** Deletes the product's bundle folder and its registry member. On failure (the folder
    could not be deleted completely) returns false with a message in `error` and leaves
    the registry alone. */
bool removePlugin (const Product& product, juce::String& error);
