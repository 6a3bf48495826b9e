#include <gtest/gtest.h>

#include "products/Product.h"

TEST (ProductTable, HoldsTheSixProductsInWindowOrder)
{
    const auto& table = productTable();
    ASSERT_EQ (table.size(), 6u);
    const char* expected[][3] = {
        { "kv-dust", "KV-Dust", "Lo-fi color recorder" },
        { "kv-700t", "KV-700T", "Reel-to-reel tape machine" },
        { "kv-5l", "KV-5L", "Optical leveling amplifier" },
        { "kv-glue", "KV-Glue", "VCA bus compressor" },
        { "kv-tamer", "KV-Tamer", "Dynamic resonance suppressor" },
        { "kv-sibyl", "KV-Sibyl", "Dynamic EQ & de-esser" },
    };
    for (size_t i = 0; i < table.size(); ++i)
    {
        EXPECT_EQ (table[i].id, expected[i][0]);
        EXPECT_EQ (table[i].name, expected[i][1]);
        EXPECT_EQ (table[i].description, expected[i][2]);
    }
}

TEST (ProductTable, LooksUpIdsAndNamesExactly)
{
    EXPECT_TRUE (findProduct ("kv-dust").has_value());
    EXPECT_FALSE (findProduct ("KV-DUST").has_value());
    EXPECT_FALSE (findProduct ("KV-Dust").has_value());
    EXPECT_EQ (findProductByName ("KV-Dust")->id, "kv-dust");
    EXPECT_FALSE (findProductByName ("kv-dust").has_value());
    EXPECT_FALSE (findProductByName ("KV-Dust ").has_value());
}
