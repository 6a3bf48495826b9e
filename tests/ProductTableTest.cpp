#include <gtest/gtest.h>

#include <set>

#include "products/Product.h"
#include "tools/dev-service/DevService.h"

TEST (ProductTable, HoldsSixProductsWithDistinctIdsNamesAndPictureNames)
{
    const auto& table = products::productTable();
    EXPECT_EQ (table.size(), 6u);

    std::set<juce::String> ids, names, pictures;
    for (const auto& p : table)
    {
        EXPECT_TRUE (ids.insert (p.id).second) << p.id;
        EXPECT_TRUE (names.insert (p.name).second) << p.name;
        // The picture's resource name drops the dashes, so two ids must not meet there.
        EXPECT_TRUE (pictures.insert (p.id.removeCharacters ("-")).second) << p.id;

        // The id is what the service and the registry key on: lower case, no blanks.
        EXPECT_TRUE (p.id.isNotEmpty() && p.id.containsOnly ("abcdefghijklmnopqrstuvwxyz0123456789-")) << p.id;
        // The name becomes the bundle's file name in the VST3 folder.
        EXPECT_TRUE (p.name.isNotEmpty() && ! p.name.containsAnyOf ("/\\:*?\"<>|") && p.name.trim() == p.name) << p.name;
        EXPECT_EQ (p.name.toLowerCase(), p.id) << "the card shows the name, the command line takes it";
        EXPECT_TRUE (p.description.isNotEmpty()) << p.id;
    }
}

TEST (ProductTable, LooksUpIdsAndNamesExactly)
{
    for (const auto& p : products::productTable())
    {
        ASSERT_TRUE (products::findProduct (p.id).has_value());
        EXPECT_EQ (products::findProduct (p.id)->name, p.name);
        ASSERT_TRUE (products::findProductByName (p.name).has_value());
        EXPECT_EQ (products::findProductByName (p.name)->id, p.id);
    }
    EXPECT_FALSE (products::findProduct ("KV-DUST").has_value());
    EXPECT_FALSE (products::findProduct ("KV-Dust").has_value());
    EXPECT_FALSE (products::findProductByName ("kv-dust").has_value());
    EXPECT_FALSE (products::findProductByName ("KV-Dust ").has_value());
    EXPECT_FALSE (products::findProduct ("").has_value());
}

// The stand-in keeps its own list of the maker's products: the app's table has to agree with
// it on every id and name, or the app would ask the service for products it does not know.
TEST (ProductTable, MatchesTheProductsTheServiceOffers)
{
    std::set<std::pair<std::string, std::string>> offered, shown;
    for (const auto& p : devservice::defaultProducts())
        offered.insert ({ p.id, p.name });
    for (const auto& p : products::productTable())
        shown.insert ({ p.id.toStdString(), p.name.toStdString() });
    EXPECT_EQ (shown, offered);
}
