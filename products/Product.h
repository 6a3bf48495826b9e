#pragma once

#include <juce_core/juce_core.h>
#include <optional>
#include <vector>

namespace products
{
/** One plug-in of the maker. Every other per-product state is keyed by `id`. */
struct Product
{
    juce::String id;
    juce::String name;
    juce::String description;
};

/** The six built-in products in window order; built once, safe to call first from any thread. */
const std::vector<Product>& productTable();

/** The product with exactly this id (case-sensitive), if any. */
std::optional<Product> findProduct (const juce::String& id);

/** The product with exactly this display name (case-sensitive), if any. */
std::optional<Product> findProductByName (const juce::String& name);
} // namespace products
