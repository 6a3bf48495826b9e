/*
 * Tests the command line at two levels: the tokeniser is called directly, then the built program
 * is started as a separate process. Each process row gets its own sandbox with two installed
 * bundles, a registry and a package. The run's streams and exit code are compared as one Seen
 * value, after which the files on disk are checked against the row's Effect. Rows that should open
 * the window are compared with one shared run made without arguments, and a last test covers the
 * help option.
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
    std::vector<const char*> tokens;
};

class Tokenising : public ::testing::TestWithParam<TokenCase>
{
};

// Blank, tab, carriage return and line feed each end a token, and neighbours are not merged:
// "KV-5L\r\nKV-Dust" yields an empty token between the names. Double quotes keep blanks together,
// single quotes do not. A leading quote of either kind is dropped, but a closing one without it
// stays, so "'half \"\" KV-Dust'" becomes half, an empty token and KV-Dust'.
TEST_P (Tokenising, SplitsWithoutMergingAndUnquotes)
{
    juce::StringArray expected;
    for (auto* t : GetParam().tokens)
        expected.add (juce::String::fromUTF8 (t));
    auto tokens = app::tokeniseCommandLine (juce::String::fromUTF8 (GetParam().text));
    // Joining with a bar makes empty tokens visible in a failure, as in "--remove||KV-Dust".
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
/** What a case leaves behind in the sandbox, which starts with KV-Dust and KV-5L installed. */
enum class Effect
{
    nothing,
    installed,
    removed
};

/** What a person at a terminal sees of one run: both streams and the exit code, compared
    in one go so that a failure shows all three. */
struct Seen
{
    std::string out, err;
    int exitCode = -1;

    // Exact comparison, trailing blanks and line ends included: a success prints "OK \n" with the
    // blank before the line end.
    bool operator== (const Seen& other) const
    {
        return out == other.out && err == other.err && exitCode == other.exitCode;
    }
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Seen. Without it a failure would print the raw bytes of the object.
void PrintTo (const Seen& seen, std::ostream* os)
{
    *os << "{ out: \"" << seen.out << "\", err: \"" << seen.err << "\", exit " << seen.exitCode << " }";
}

/** Stands for what a start with no arguments at all shows: the window, which without a
    display says so on standard error and ends with 1. */
const char* const window = "{WINDOW}";

struct ProcessCase
{
    const char* label;
    // Each entry is one process argument, yet the program may split it again. In "x\tKV-Dust" the
    // tab separates two tokens, and the last one is taken as the product name.
    std::vector<const char*> args; // "{PKG}" stands for the package path (it contains blanks)
    const char* out;               // "{PKG}" likewise, "{VERSION}" for the tree's VERSION file, or `window`
    const char* err;
    // For rows whose out is `window`, this and err are not looked at. They hold 0 and "" there
    // although the expected exit code is 1.
    int exitCode;
    Effect effect;
};

void PrintTo (const ProcessCase& c, std::ostream* os)
{
    *os << c.label;
}

// Used for the arguments and for the expected output, so a message that repeats the package path
// is compared with the very path that was passed. The version is trimmed because the rows add
// their own line end.
juce::String substitute (const char* text, const juce::File& package)
{
    const auto version = testsupport::sourceDir().getChildFile ("VERSION").loadFileAsString().trim();
    return juce::String::fromUTF8 (text).replace ("{PKG}", package.getFullPathName()).replace ("{VERSION}", version);
}

juce::StringArray environmentWithoutADisplay (const Sandbox& s)
{
    auto env = s.environment();
    env.add ("DISPLAY="); // the window cannot open, and says so; the other modes never need it
    // Nothing listens there: a picture's window content gives up on its requests at once.
    env.addArray ({ "OSKEL_API=http://127.0.0.1:9", "OSKEL_SITE=http://127.0.0.1:9" });
    return env;
}

Seen run (const juce::StringArray& args, const juce::StringArray& env, const juce::File& folder)
{
    juce::StringArray argv { appExecutable().getFullPathName() };
    argv.addArray (args);
    // The folder is where the command runs, which lets the relative path "KV Dust 1.1.zip" find
    // the package.
    auto result = runProcess (argv, env, 60000, folder);
    // An EXPECT, because GoogleTest's ASSERT macros return without a value and so cannot be used
    // in a function that returns one.
    EXPECT_TRUE (result.finished) << argv.joinIntoString (" ");
    return { result.out, result.err, result.exitCode };
}

// The program is started once, on first use, and the result is kept for the later rows. Since
// those rows run in other sandboxes and are compared for equality, the window's message must not
// contain anything that differs from one sandbox to the next.
const Seen& windowWithoutADisplay()
{
    static const Seen seen = []
    {
        Sandbox s;
        return run ({}, environmentWithoutADisplay (s), s.temp.folder);
    }();
    return seen;
}
} // namespace

class CommandLineProcess : public ::testing::TestWithParam<ProcessCase>
{
};

// The sandbox must be complete before the run: bundles, registry, package, and last the listing of
// the package's folder. Output is compared first with EXPECT, so a wrong message does not hide
// what happened to the files.
TEST_P (CommandLineProcess, ShowsExactlyWhatTheFormPromises)
{
    const auto& c = GetParam();
    Sandbox s;
    auto oldBundle = s.makeBundle ("KV-Dust", "old");
    // A bystander that no row may touch. In removeTheLastOfTwoNames it is even named on the
    // command line, but only the last name counts.
    auto otherBundle = s.makeBundle ("KV-5L", "other");
    // The registry is keyed by lower-case id, while the commands take the product name: "KV-Dust"
    // is accepted and "kv-dust" is refused as unknown.
    const juce::String registryBefore = R"({"kv-dust": "1.0", "kv-5l": "2.0"})";
    s.registry.replaceWithText (registryBefore);
    // The folder and the file name both contain blanks, so the {PKG} rows pass only if the path
    // survives joining and splitting in one piece. The marker "new" tells this bundle from the
    // installed one, which holds "old".
    auto package = ZipBuilder().file ("KV-Dust.vst3/Contents/new", "new").writeTo (s.temp.file ("my packages/KV Dust 1.1.zip"));
    const auto folder = package.getParentDirectory();
    // Taken after the package is written, otherwise the package itself would count as a stray file
    // at the end.
    const auto folderBefore = treeOf (folder);

    juce::StringArray args;
    for (auto* a : c.args)
        args.add (substitute (a, package));
    const auto seen = run (args, environmentWithoutADisplay (s), folder);

    // This compares pointers, not text, so a row has to name the `window` constant itself; a
    // literal with the same characters need not match.
    if (c.out == window)
    {
        // The shared run is checked on its own first. Otherwise two runs that went wrong in the
        // same way would compare equal and pass.
        ASSERT_EQ (windowWithoutADisplay().exitCode, 1);
        ASSERT_TRUE (juce::String (windowWithoutADisplay().err).contains ("DISPLAY")) << windowWithoutADisplay().err;
        EXPECT_EQ (seen, windowWithoutADisplay());
    }
    else
    {
        // The extra parentheses are needed because the preprocessor does not treat braces as
        // grouping and would split the macro's arguments at the commas inside them.
        EXPECT_EQ (seen, (Seen { substitute (c.out, package).toStdString(), c.err, c.exitCode }));
    }

    auto bundle = s.vst3.getChildFile ("KV-Dust.vst3");
    EXPECT_TRUE (otherBundle.getChildFile ("Contents/other").exists());
    switch (c.effect)
    {
        case Effect::nothing:
            // Also holds for rows that print OK: removing KV-Sibyl, which is not installed,
            // succeeds and leaves everything as it was.
            EXPECT_TRUE (oldBundle.getChildFile ("Contents/old").exists());
            EXPECT_EQ (s.registry.loadFileAsString(), registryBefore);
            break;
        case Effect::installed:
            EXPECT_TRUE (bundle.getChildFile ("Contents/new").exists());
            // The old marker must be gone as well, which shows that the bundle was replaced and
            // not merged with the new files.
            EXPECT_FALSE (bundle.getChildFile ("Contents/old").exists());
            EXPECT_EQ (s.registry.loadFileAsString(), registryBefore) << "the command line records no version";
            break;
        case Effect::removed:
            EXPECT_FALSE (bundle.exists());
            // Compared as text, so removal has to drop the kv-dust entry and write the other one
            // back with this exact spacing.
            EXPECT_EQ (s.registry.loadFileAsString(), R"({"kv-5l": "2.0"})");
            break;
    }
    // No picture, no stray file where the command ran.
    EXPECT_EQ (treeOf (folder), folderBefore);
}

// The framework joins the process arguments with blanks, quoting an argument that holds a
// blank, and trims the end; these cases are the texts that joining produces. An empty
// argument in the middle gives two blanks in a row.
#define CHECK_USAGE "Usage: ruzaviz --check NAME\n"
// clang-format off
INSTANTIATE_TEST_SUITE_P (Cases, CommandLineProcess, ::testing::Values (
    ProcessCase { "removeByName", { "--remove", "KV-Dust" }, "OK \n", "", 0, Effect::removed },
    ProcessCase { "removeById", { "--remove", "kv-dust" }, "FAILED unknown product kv-dust\n", "", 1, Effect::nothing },
    ProcessCase { "removeOtherCase", { "--remove", "KV-DUST" }, "FAILED unknown product KV-DUST\n", "", 1, Effect::nothing },
    ProcessCase { "removeSingleQuoted", { "--remove", "'KV-Dust'" }, "OK \n", "", 0, Effect::removed },
    ProcessCase { "removeClosingQuoteOnly", { "--remove", "KV-Dust'" }, "FAILED unknown product KV-Dust'\n", "", 1, Effect::nothing },
    ProcessCase { "removeNameWithABlank", { "--remove", "KV-Dust " }, "FAILED unknown product KV-Dust \n", "", 1, Effect::nothing },
    ProcessCase { "removeNotInstalled", { "--remove", "KV-Sibyl" }, "OK \n", "", 0, Effect::nothing },
    ProcessCase { "removeAfterTwoBlanks", { "--remove", "", "KV-Dust" }, "OK \n", "", 0, Effect::removed },
    ProcessCase { "removeAfterATab", { "--remove", "x\tKV-Dust" }, "OK \n", "", 0, Effect::removed },
    ProcessCase { "removeTheLastOfTwoNames", { "--remove", "KV-5L", "KV-Dust" }, "OK \n", "", 0, Effect::removed },
    ProcessCase { "removeQuotedEmptyName", { "--remove", "\"\"" }, "FAILED unknown product \n", "", 1, Effect::nothing },
    ProcessCase { "installQuotedPathWithBlanks", { "--install-zip", "{PKG}", "KV-Dust" }, "OK \n", "", 0, Effect::installed },
    ProcessCase { "installRelativePath", { "--install-zip", "\"KV Dust 1.1.zip\"", "KV-Dust" }, "OK \n", "", 0, Effect::installed },
    ProcessCase { "installByIdIsUnknown", { "--install-zip", "{PKG}", "kv-dust" }, "FAILED unknown product kv-dust\n", "", 1, Effect::nothing },
    ProcessCase { "installMissingPackage", { "--install-zip", "missing.zip", "KV-Dust" }, "FAILED Couldn't unpack the installer.\n", "", 1, Effect::nothing },
    ProcessCase { "installWrongProduct", { "--install-zip", "{PKG}", "KV-Glue" }, "FAILED The installer package is incomplete.\n", "", 1, Effect::nothing },
    ProcessCase { "installUnknownNameAlone", { "--install-zip", "Nope" }, "FAILED unknown product Nope\n", "", 1, Effect::nothing },
    ProcessCase { "installPackageAloneIsNoName", { "--install-zip", "{PKG}" }, "FAILED unknown product {PKG}\n", "", 1, Effect::nothing },
    ProcessCase { "installNameOnly", { "--install-zip", "KV-Dust" }, "FAILED \n", "", 1, Effect::nothing },
    ProcessCase { "installExtraWord", { "--install-zip", "{PKG}", "extra", "KV-Dust" }, "FAILED \n", "", 1, Effect::nothing },
    ProcessCase { "installTrailingEmptyName", { "--install-zip", "{PKG}", "KV-Dust", "\"\"" }, "FAILED unknown product \n", "", 1, Effect::nothing },
    ProcessCase { "installEmptyPackage", { "--install-zip", "", "KV-Dust" }, "FAILED Couldn't unpack the installer.\n", "", 1, Effect::nothing },
    ProcessCase { "snapshotQuotedEmptyPath", { "--snapshot", "\"\"" }, "", "", 0, Effect::nothing },
    ProcessCase { "removeAloneOpensTheWindow", { "--remove" }, window, "", 0, Effect::nothing },
    ProcessCase { "removeEmptyArgumentOpensTheWindow", { "--remove", "" }, window, "", 0, Effect::nothing },
    ProcessCase { "installAloneOpensTheWindow", { "--install-zip" }, window, "", 0, Effect::nothing },
    ProcessCase { "snapshotAloneOpensTheWindow", { "--snapshot" }, window, "", 0, Effect::nothing },
    ProcessCase { "snapshotEmptyArgumentOpensTheWindow", { "--snapshot", "" }, window, "", 0, Effect::nothing },
    ProcessCase { "optionInCapitalsOpensTheWindow", { "--REMOVE", "KV-Dust" }, window, "", 0, Effect::nothing },
    ProcessCase { "optionAfterAWordOpensTheWindow", { "x", "--remove", "KV-Dust" }, window, "", 0, Effect::nothing },
    ProcessCase { "versionOfTheTree", { "--version" }, "{VERSION}\n", "", 0, Effect::nothing },
    ProcessCase { "checkAlone", { "--check" }, "", CHECK_USAGE, 2, Effect::nothing },
    ProcessCase { "checkEmptyName", { "--check", "\"\"" }, "", CHECK_USAGE, 2, Effect::nothing },
    ProcessCase { "checkTwoNames", { "--check", "KV-5L", "KV-Dust" }, "", CHECK_USAGE, 2, Effect::nothing }),
    [] (const auto& param) { return std::string (param.param.label); });
// clang-format on

// Whatever follows "--help", the help is what was asked for.
TEST (HelpRequest, PrintsTheHelpWhateverFollows)
{
    // The first list spells out its type because the element type of the whole braced range is
    // deduced from it; the bare lists after it are converted to match.
    for (const std::vector<const char*>& args : { std::vector<const char*> { "--help", "x" }, { "--help", "--remove", "KV-Dust" }, { "--help", "" } })
    {
        Sandbox s;
        // Gives "--help --remove KV-Dust" something it could remove, so the last check can tell
        // whether the option after the help was carried out.
        s.makeBundle ("KV-Dust", "old");
        juce::StringArray argv { appExecutable().getFullPathName() };
        for (auto* a : args)
            argv.add (a);
        auto env = s.environment();
        env.add ("DISPLAY=");
        auto result = runProcess (argv, env, 60000, s.temp.folder);
        ASSERT_TRUE (result.finished);
        // The expected text comes from the program's own function, called inside the test, so the
        // help can be reworded without changing this test. What is checked is that the process
        // prints exactly that text.
        EXPECT_EQ (result.out, app::informationText ("--help").toStdString()) << argv.joinIntoString (" ");
        EXPECT_EQ (result.exitCode, 0);
        EXPECT_TRUE (s.vst3.getChildFile ("KV-Dust.vst3/Contents/old").exists());
    }
}
