#include <gtest/gtest.h>

#include "text/JsonText.h"
#include "update/Updater.h"

namespace
{
struct SizeCase
{
    friend void PrintTo (const SizeCase& c, std::ostream* os) { *os << c.json; }

    const char* json;
    juce::int64 bytes;
};

class ManifestSize : public ::testing::TestWithParam<SizeCase>
{
};

// A double beyond 64 bits was cast to an integer as it came: undefined behaviour,
// which the sanitizer build stops on.
TEST_P (ManifestSize, ReadsWhatFitsAndZeroForTheRest)
{
    const auto manifest = jsontext::parse (juce::String ("{\"size\": ") + GetParam().json + "}");
    ASSERT_TRUE (manifest.isObject());
    EXPECT_EQ (update::Updater::manifestSize (manifest["size"]), GetParam().bytes);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P (Cases, ManifestSize, ::testing::Values (
    SizeCase { "4096", 4096 },
    SizeCase { "8589934592", 8589934592LL },
    SizeCase { "1.5e3", 1500 },
    SizeCase { "4e96", 0 },
    SizeCase { "-4e96", 0 },
    SizeCase { "\"4096\"", 4096 },
    SizeCase { "null", 0 }));
// clang-format on
} // namespace
