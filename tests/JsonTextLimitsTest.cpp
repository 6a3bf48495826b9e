#include <gtest/gtest.h>

#include "text/JsonText.h"
#include "text/Utf8.h"

namespace
{
juce::String nested (int depth, const juce::String& prefix = {})
{
    return "[" + prefix + juce::String::repeatedString ("[", depth - 1) + juce::String::repeatedString ("]", depth);
}

struct NestingCase
{
    friend void PrintTo (const NestingCase& c, std::ostream* os) { *os << c.what; }

    const char* what;
    juce::String text;
    bool withinLimit;
};

class JsonNesting : public ::testing::TestWithParam<NestingCase>
{
};

TEST_P (JsonNesting, CountsEveryBracketThatTheParserWouldEnter)
{
    const auto& c = GetParam();
    EXPECT_EQ (jsontext::nestingWithinLimit (c.text), c.withinLimit) << c.what;
    if (! c.withinLimit)
    {
        EXPECT_TRUE (jsontext::parse (c.text).isVoid()) << c.what;
    }
}

// A double quote inside a single-quoted string once hid every bracket after it
// from the count, and a deep enough reply then overflowed the parser's stack.
// clang-format off
INSTANTIATE_TEST_SUITE_P (Cases, JsonNesting,
    ::testing::Values (
        NestingCase { "at the limit", nested (jsontext::maxNestingDepth), true },
        NestingCase { "one deeper", nested (jsontext::maxNestingDepth + 1), false },
        NestingCase { "brackets inside a string", "[\"" + juce::String::repeatedString ("[", 500) + "\"]", true },
        NestingCase { "brackets inside a single-quoted string", "['" + juce::String::repeatedString ("[", 500) + "']", true },
        NestingCase { "double quote inside a single-quoted string", nested (jsontext::maxNestingDepth + 1, "'\"', "), false },
        NestingCase { "single quote inside a double-quoted string", nested (jsontext::maxNestingDepth + 1, "\"'\", "), false },
        NestingCase { "escaped quote", nested (jsontext::maxNestingDepth + 1, "'\\'\"', "), false }),
    [] (const auto& testInfo)
    {
        return juce::String (testInfo.param.what).replaceCharacter (' ', '_').retainCharacters ("abcdefghijklmnopqrstuvwxyz_-").replaceCharacter ('-', '_').toStdString();
                              // clang-format on
                          });

TEST (JsonNesting, SingleQuotedStringsStillParse)
{
    auto value = jsontext::parse ("['\"', [[1]]]");
    ASSERT_TRUE (value.isArray());
    EXPECT_EQ (value[0].toString(), "\"");
}
} // namespace

namespace
{
struct RangeCase
{
    friend void PrintTo (const RangeCase& c, std::ostream* os) { *os << c.text; }

    const char* text;
    bool readable;
};

class JsonIntegers : public ::testing::TestWithParam<RangeCase>
{
};

// The framework's parser gathers the digits before a fraction or an exponent in a
// signed 64-bit value, and those of an exponent in an int, without a check; past
// their range that is undefined behaviour.
TEST_P (JsonIntegers, TextWithAnIntegerBeyondSixtyFourBitsReadsAsVoid)
{
    const auto& c = GetParam();
    EXPECT_EQ (jsontext::integersWithinRange (c.text), c.readable);
    EXPECT_EQ (! jsontext::parse (c.text).isVoid(), c.readable);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P (Cases, JsonIntegers,
    ::testing::Values (
        RangeCase { "[9223372036854775807]", true },
        RangeCase { "[-9223372036854775807]", true },
        RangeCase { "[9223372036854775808]", false },
        RangeCase { "{\"size\": 1444444444444444444444.5}", false },
        RangeCase { "[1.44444444444444444444444444]", true },
        RangeCase { "[1e300, 2.5E-300, 1e+999999999]", true },
        RangeCase { "[-2.5e3333333333333]", false },
        RangeCase { "[1E-0000000000001]", true },
        RangeCase { "[- 12, -0.5]", true },
        RangeCase { "[-'0000000000000000000260']", false },
        RangeCase { "[-x]", false },
        RangeCase { "[- ", false },
        RangeCase { "[\"99999999999999999999999\"]", true },
        RangeCase { "['99999999999999999999999']", true }));
// clang-format on
} // namespace

TEST (JsonText, TextBeyondSixteenBitsReadsBackAsWritten)
{
    // U+1F3B9 in a member name and in a value, next to a lone surrogate escape
    // that has no partner and stays as it is.
    const auto keys = juce::String::fromUTF8 ("\xf0\x9f\x8e\xb9 keys");
    auto* object = new juce::DynamicObject();
    object->setProperty (keys, keys + "@example.com");
    const juce::var value (object);

    const auto written = jsontext::toSingleLine (value);
    const auto reread = jsontext::parse (written);
    ASSERT_TRUE (reread.isObject()) << written;
    EXPECT_EQ (reread[juce::Identifier (keys)].toString(), keys + "@example.com");
    EXPECT_EQ (jsontext::toSingleLine (reread), written);

    EXPECT_EQ (jsontext::parse ("[\"\\udb4a!\"]")[0].toString().length(), 2);
}

TEST (JsonText, TextThatIsNotUtf8ReadsAsVoid)
{
    // As a damaged file reads: bytes the framework's parser decodes one way
    // when it skips blanks and another when it reads a value. A lead byte before a
    // quote hid a number too long for the parser; a cut sequence at the end was read
    // past (the sanitizer build sees both).
    const std::string cases[] = { "{\"body\": \"x\"}\xe8\xe8",
                                  "{\"sig\":\xfd\"su0066666666666666666666666\"}",
                                  "{\"a\": \"\xc0\x80\"}" };
    for (auto& bytes : cases)
    {
        // As the account store reads its file: the bytes kept as they are.
        const auto text = juce::String::fromUTF8 (bytes.data(), (int) bytes.size());
        EXPECT_FALSE (utf8::isStrict (text)) << bytes;
        EXPECT_TRUE (jsontext::parse (text).isVoid()) << bytes;
    }
    EXPECT_TRUE (jsontext::parse (juce::String::fromUTF8 ("{\"a\": \"\xc3\xa9\xf0\x9f\x8e\xb9\"}")).isObject());
}
