/*
 * Holds the fixed product list and finds entries by id or by display name. Both lookups walk the
 * table in order and return a copy of the first match, or nullopt: "kv-glue" is found as an id,
 * "KV-Glue" only as a name.
 */
#include "products/Product.h"

namespace products
{
const std::vector<Product>& productTable()
{
    // A function-local static: its first initialisation is thread-safe.
    static const std::vector<Product> table {
        { "kv-dust", "KV-Dust", "Lo-fi color recorder" },
        { "kv-700t", "KV-700T", "Reel-to-reel tape machine" },
        { "kv-5l", "KV-5L", "Optical leveling amplifier" },
        { "kv-glue", "KV-Glue", "VCA bus compressor" },
        { "kv-tamer", "KV-Tamer", "Dynamic resonance suppressor" },
        { "kv-sibyl", "KV-Sibyl", "Dynamic EQ & de-esser" },
    };
    return table;
}

std::optional<Product> findProduct (const juce::String& id)
{
    for (auto& p : productTable())
        if (p.id == id)
            return p;
    return std::nullopt;
}

std::optional<Product> findProductByName (const juce::String& name)
{
    for (auto& p : productTable())
        if (p.name == name)
            return p;
    return std::nullopt;
}
} // namespace products
