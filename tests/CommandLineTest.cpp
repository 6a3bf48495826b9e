/*
 * Checks how the program reads its command line, first by calling the tokeniser directly and then
 * by running the real executable as a child process. The process tests prepare a fresh sandbox
 * with an installed bundle, run the program with an empty DISPLAY, and compare its exact output
 * and exit code with what is expected. They then look at the disk, since a right message alone
 * does not show what happened to the bundle. The package must exist before the arguments are
 * built, because its path is substituted into them.
 */
#include <gtest/gtest.h>

#include "app/CommandLine.h"
#include "app/HelpText.h"
#include "support/Sandbox.h"
#include "support/ZipBuilder.h"

using namespace testsupport;

struct TokenCase
{
    const char* text;
    // An empty string counts as a token. Each separator ends a token, so the two blanks in
    // "--remove  KV-Dust" give three tokens with an empty one in the middle, and a trailing blank
    // gives an empty last one. An empty text gives no token at all.
    std::vector<const char*> tokens;
};

class Tokenising : public ::testing::TestWithParam<TokenCase>
{
};

// Double quotes keep blanks inside a token, but single quotes do not. The text 'half "" KV-Dust'
// in single quotes therefore splits at its blanks into three pieces. Unquoting then drops the
// opening quote of the first, empties the second and leaves the closing quote on KV-Dust', which
// has no opening one.
TEST_P (Tokenising, SplitsWithoutMergingAndUnquotes)
{
    juce::StringArray expected;
    for (auto* t : GetParam().tokens)
        expected.add (juce::String::fromUTF8 (t));
    auto tokens = app::tokeniseCommandLine (juce::String::fromUTF8 (GetParam().text));
    // The bars make empty tokens visible in a failure message: an empty middle token shows as
    // --remove||KV-Dust.
    EXPECT_EQ (tokens, expected) << "got [" << tokens.joinIntoString ("|") << "], expected ["
                                 << expected.joinIntoString ("|") << "]";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P (Cases, Tokenising, ::testing::Values (
    TokenCase { "", {} },
    TokenCase { "--remove KV-Dust", { "--remove", "KV-Dust" } },
    TokenCase { "--remove  KV-Dust", { "--remove", "", "KV-Dust" } },
    TokenCase { "--install-zip a.zip KV-Dust ", { "--install-zip", "a.zip", "KV-Dust", "" } },
    TokenCase { "--remove\tKV-5L\r\nKV-Dust", { "--remove", "KV-5L", "", "KV-Dust" } },
    TokenCase { "--install-zip \"my files/a b.zip\" KV-Dust", { "--install-zip", "my files/a b.zip", "KV-Dust" } },
    TokenCase { "x \"open quote to the end", { "x", "open quote to the end" } },
    TokenCase { "'KV-Dust' 'half \"\" KV-Dust'", { "KV-Dust", "half", "", "KV-Dust'" } }));
// clang-format on

namespace
{
/** What a case leaves behind in the sandbox. */
enum class Effect
{
    // Goes with successful runs too, such as --version or removing a product that is not
    // installed, and not only with failures.
    nothing,
    installed,
    removed
};

struct ProcessCase
{
    // Becomes part of the test's name, so it must be unique within the suite and hold only
    // letters, digits and underscores.
    const char* label;
    std::vector<const char*> args; // "{PKG}" stands for the package path (it contains blanks)
    const char* out;               // "{PKG}" likewise, and "{VERSION}" for the tree's VERSION file
    // 0 goes with "OK" and with the version, 1 with a "FAILED" line. Usage mistakes end with 2 and
    // have a suite of their own below.
    int exitCode;
    Effect effect;
};

// Serves both the arguments and the expected output, so the two agree on the paths. Text without a
// placeholder comes back unchanged. The version is trimmed because the expected text brings its
// own line end, and a second one from the file would break the exact comparison.
juce::String substitute (const char* text, const juce::File& package)
{
    const auto version = testsupport::sourceDir().getChildFile ("VERSION").loadFileAsString().trim();
    return juce::String::fromUTF8 (text).replace ("{PKG}", package.getFullPathName()).replace ("{VERSION}", version);
}
} // namespace

class PackageOperationProcess : public ::testing::TestWithParam<ProcessCase>
{
};

TEST_P (PackageOperationProcess, PrintsOneExactLineAndNothingOnStandardError)
{
    const auto& c = GetParam();
    Sandbox s;
    auto oldBundle = s.makeBundle ("KV-Dust", "old");
    // The registry is keyed by the lower-case id, while the command line takes the exact name.
    // That is why removing "kv-dust" is expected to fail although this entry exists.
    s.registry.replaceWithText (R"({"kv-dust": "1.0"})");
    // Folder and file name both hold blanks, so an install by full path works only if the path
    // survives the joining and splitting of the arguments.
    auto package = ZipBuilder().file ("KV-Dust.vst3/Contents/new", "new").writeTo (s.temp.file ("my packages/KV Dust 1.1.zip"));

    juce::StringArray argv { appExecutable().getFullPathName() };
    for (auto* a : c.args)
        argv.add (substitute (a, package));
    auto env = s.environment();
    env.add ("DISPLAY="); // no display: these modes never open a window
    // The program runs in the package's folder, which lets the relative path "KV Dust 1.1.zip"
    // find the package.
    auto result = runProcess (argv, env, 60000, s.temp.file ("my packages"));

    ASSERT_TRUE (result.finished);
    // Compares the whole output, including the blank that stands between "OK" and the line end
    // when no message follows.
    EXPECT_EQ (result.out, substitute (c.out, package).toStdString());
    EXPECT_EQ (result.exitCode, c.exitCode);
    EXPECT_EQ (result.err, "");

    auto bundle = s.vst3.getChildFile ("KV-Dust.vst3");
    switch (c.effect)
    {
        case Effect::nothing:
            EXPECT_TRUE (oldBundle.getChildFile ("Contents/old").exists());
            // Compares the text and not the parsed JSON, so even rewriting the same entry with
            // other spacing fails here.
            EXPECT_EQ (s.registry.loadFileAsString(), R"({"kv-dust": "1.0"})");
            break;
        case Effect::installed:
            EXPECT_TRUE (bundle.getChildFile ("Contents/new").exists());
            // The old file must be gone as well: an install replaces the bundle and does not merge
            // the new files into it.
            EXPECT_FALSE (bundle.getChildFile ("Contents/old").exists());
            EXPECT_EQ (s.registry.loadFileAsString(), R"({"kv-dust": "1.0"})") << "the command line records no version";
            break;
        case Effect::removed:
            EXPECT_FALSE (bundle.exists());
            EXPECT_EQ (s.registry.loadFileAsString(), "{}");
            break;
    }
}

// The framework joins the process arguments with blanks, quoting an argument that
// holds a blank; these cases are the texts that joining produces.
// clang-format off
INSTANTIATE_TEST_SUITE_P (Cases, PackageOperationProcess, ::testing::Values (
    ProcessCase { "removeByName", { "--remove", "KV-Dust" }, "OK \n", 0, Effect::removed },
    ProcessCase { "removeById", { "--remove", "kv-dust" }, "FAILED unknown product kv-dust\n", 1, Effect::nothing },
    ProcessCase { "removeOtherCase", { "--remove", "KV-DUST" }, "FAILED unknown product KV-DUST\n", 1, Effect::nothing },
    ProcessCase { "removeSingleQuoted", { "--remove", "'KV-Dust'" }, "OK \n", 0, Effect::removed },
    ProcessCase { "removeClosingQuoteOnly", { "--remove", "KV-Dust'" }, "FAILED unknown product KV-Dust'\n", 1, Effect::nothing },
    ProcessCase { "removeNameWithABlank", { "--remove", "KV-Dust " }, "FAILED unknown product KV-Dust \n", 1, Effect::nothing },
    ProcessCase { "removeNotInstalled", { "--remove", "KV-Sibyl" }, "OK \n", 0, Effect::nothing },
    ProcessCase { "installQuotedPathWithBlanks", { "--install-zip", "{PKG}", "KV-Dust" }, "OK \n", 0, Effect::installed },
    ProcessCase { "installRelativePath", { "--install-zip", "\"KV Dust 1.1.zip\"", "KV-Dust" }, "OK \n", 0, Effect::installed },
    ProcessCase { "installByIdIsUnknown", { "--install-zip", "{PKG}", "kv-dust" }, "FAILED unknown product kv-dust\n", 1, Effect::nothing },
    ProcessCase { "installMissingPackage", { "--install-zip", "missing.zip", "KV-Dust" }, "FAILED Couldn't unpack the installer.\n", 1, Effect::nothing },
    ProcessCase { "versionOfTheTree", { "--version" }, "{VERSION}\n", 0, Effect::nothing },
    ProcessCase { "installWrongProduct", { "--install-zip", "{PKG}", "KV-Glue" }, "FAILED The installer package is incomplete.\n", 1, Effect::nothing }),
    [] (const auto& param) { return std::string (param.param.label); });
// clang-format on

namespace
{
// Needs no exit code, output or effect, because the test expects the same for each case: 2,
// nothing on standard output and an untouched sandbox.
struct MistakeCase
{
    const char* label;
    std::vector<const char*> args; // "{PKG}" stands for the package path
    const char* err;
};
} // namespace

class CommandLineMistakeProcess : public ::testing::TestWithParam<MistakeCase>
{
};

// A mode without its argument, with an empty one or with names it does not take prints its
// usage line and ends with 2, having touched nothing (and never opens the window: with no
// display that would end with 1 and another message).
TEST_P (CommandLineMistakeProcess, PrintsTheUsageLineAndDoesNothing)
{
    const auto& c = GetParam();
    Sandbox s;
    auto oldBundle = s.makeBundle ("KV-Dust", "old");
    // A second installed product, since some cases name two. Acting on either name would show as a
    // missing bundle or a changed registry.
    auto otherBundle = s.makeBundle ("KV-5L", "other");
    s.registry.replaceWithText (R"({"kv-dust": "1.0", "kv-5l": "2.0"})");
    // A usable package, so an install case is refused for its arguments and not for a bad file.
    auto package = ZipBuilder().file ("KV-Dust.vst3/Contents/new", "new").writeTo (s.temp.file ("my packages/KV Dust 1.1.zip"));

    juce::StringArray argv { appExecutable().getFullPathName() };
    for (auto* a : c.args)
        argv.add (substitute (a, package));
    auto env = s.environment();
    env.add ("DISPLAY=");
    auto result = runProcess (argv, env, 60000, s.temp.file ("my packages"));

    ASSERT_TRUE (result.finished);
    EXPECT_EQ (result.out, "");
    EXPECT_EQ (result.err, c.err);
    EXPECT_EQ (result.exitCode, 2);
    EXPECT_TRUE (oldBundle.getChildFile ("Contents/old").exists());
    EXPECT_TRUE (otherBundle.getChildFile ("Contents/other").exists());
    EXPECT_EQ (s.registry.loadFileAsString(), R"({"kv-dust": "1.0", "kv-5l": "2.0"})");
    EXPECT_FALSE (s.temp.file ("my packages/picture.png").exists());
}

// clang-format off
#define INSTALL_USAGE "Usage: ruzaviz --install-zip PACKAGE.zip NAME\n"
#define REMOVE_USAGE "Usage: ruzaviz --remove NAME\n"
#define SNAPSHOT_USAGE "Usage: ruzaviz --snapshot PICTURE.png\n"
// In removeNamesInOneArgument the tab and the line break separate tokens, so a single argument
// turns into the three names x, KV-5L and KV-Dust. An argument of two double quotes unquotes to an
// empty name and is refused like a plain empty one.
INSTANTIATE_TEST_SUITE_P (Cases, CommandLineMistakeProcess, ::testing::Values (
    MistakeCase { "removeAlone", { "--remove" }, REMOVE_USAGE },
    MistakeCase { "removeEmptyArgument", { "--remove", "" }, REMOVE_USAGE },
    MistakeCase { "removeQuotedEmptyName", { "--remove", "\"\"" }, REMOVE_USAGE },
    MistakeCase { "removeEmptyBeforeName", { "--remove", "", "KV-Dust" }, REMOVE_USAGE },
    MistakeCase { "removeTwoNames", { "--remove", "KV-Dust", "KV-5L" }, REMOVE_USAGE },
    MistakeCase { "removeNamesInOneArgument", { "--remove", "x\tKV-5L\nKV-Dust" }, REMOVE_USAGE },
    MistakeCase { "installAlone", { "--install-zip" }, INSTALL_USAGE },
    MistakeCase { "installNoName", { "--install-zip", "{PKG}" }, INSTALL_USAGE },
    MistakeCase { "installEmptyName", { "--install-zip", "{PKG}", "" }, INSTALL_USAGE },
    MistakeCase { "installEmptyPackage", { "--install-zip", "", "KV-Dust" }, INSTALL_USAGE },
    MistakeCase { "installNameOnly", { "--install-zip", "KV-Dust" }, INSTALL_USAGE },
    MistakeCase { "installExtraName", { "--install-zip", "{PKG}", "extra", "KV-Dust" }, INSTALL_USAGE },
    MistakeCase { "installTrailingEmptyName", { "--install-zip", "{PKG}", "KV-Dust", "\"\"" }, INSTALL_USAGE },
    MistakeCase { "snapshotAlone", { "--snapshot" }, SNAPSHOT_USAGE },
    MistakeCase { "snapshotEmptyPath", { "--snapshot", "" }, SNAPSHOT_USAGE },
    MistakeCase { "snapshotQuotedEmptyPath", { "--snapshot", "\"\"" }, SNAPSHOT_USAGE }),
    [] (const auto& param) { return std::string (param.param.label); });
// clang-format on

// Whatever follows "--help", the help is what was asked for.
TEST (HelpRequest, PrintsTheHelpWhateverFollows)
{
    // The first list spells out its type so that the compiler can deduce the element type; the
    // others are converted to it.
    for (const std::vector<const char*>& args : { std::vector<const char*> { "--help", "x" }, { "--help", "--remove", "KV-Dust" }, { "--help", "" } })
    {
        Sandbox s;
        // Gives "--help --remove KV-Dust" something to remove, so the check at the end of the
        // round would notice if the removal ran.
        s.makeBundle ("KV-Dust", "old");
        juce::StringArray argv { appExecutable().getFullPathName() };
        for (auto* a : args)
            argv.add (a);
        auto env = s.environment();
        env.add ("DISPLAY=");
        auto result = runProcess (argv, env, 60000, s.temp.folder);
        ASSERT_TRUE (result.finished);
        // The expected text comes from the program's own function, so rewording the help does not
        // break this test. What it checks is that the process prints that text whole and nothing
        // else on standard output.
        EXPECT_EQ (result.out, app::informationText ("--help").toStdString()) << argv.joinIntoString (" ");
        EXPECT_EQ (result.exitCode, 0);
        EXPECT_TRUE (s.vst3.getChildFile ("KV-Dust.vst3/Contents/old").exists());
    }
}
