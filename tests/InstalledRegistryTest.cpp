/*
 * Checks where the bundles and the installed registry are looked up, which version is reported for
 * a product, and how recording a version rewrites the registry or refuses to. A test first builds
 * its own Sandbox, because the products calls find their folders through the environment. The
 * reading and recording tests plant bundles and registry text, then compare the whole text on
 * disk, so member order, spacing and line ends count; the threaded test parses it instead. Refused
 * removals are also run through the application as a child process and judged by its output, its
 * exit code and the files left behind.
 */
#include <gtest/gtest.h>

#include "core/SupportLog.h"
#include "platform/KnownFolders.h"
#include "platform/UserState.h"
#include "products/InstalledRegistry.h"
#include "support/Sandbox.h"
#include "support/Unremovable.h"

#include <sys/stat.h>
#include <thread>

using namespace testsupport;

namespace
{
juce::String registryText (const Sandbox& s) { return s.registry.loadFileAsString(); }
} // namespace

TEST (InstallLocations, EmptyOverrideMeansTheUserDefaults)
{
    Sandbox s;
    // The cast gives both list elements the type const char*; nullptr beside a string literal
    // would leave the loop's list without a single type.
    for (const char* value : { (const char*) nullptr, "" })
    {
        ScopedEnv vst3 ("OSKEL_VST3_DIR", value);
        EXPECT_EQ (products::vst3Folder(), s.home.getChildFile (".vst3"));
        EXPECT_EQ (products::bundleFile (*products::findProduct ("kv-dust")), s.home.getChildFile (".vst3/KV-Dust.vst3"));
        EXPECT_EQ (products::installedRegistryFile(), s.home.getChildFile (".local/share/OSKEL AUDIO/installed.json"));

        // Without XDG_DATA_HOME the base is .local/share under the home folder. An absolute value,
        // set further down, replaces only that base: the OSKEL AUDIO/installed.json tail stays the
        // same.
        ScopedEnv noData ("XDG_DATA_HOME", nullptr);
        EXPECT_EQ (products::installedRegistryFile(), s.home.getChildFile (".local/share/OSKEL AUDIO/installed.json"));
        ScopedEnv data ("XDG_DATA_HOME", s.temp.file ("data").getFullPathName().toRawUTF8());
        EXPECT_EQ (products::installedRegistryFile(), s.temp.file ("data/OSKEL AUDIO/installed.json"));
    }
}

TEST (UserFolders, WithoutAHomeFolderOnlyAnAbsoluteXdgValueNamesOne)
{
    Sandbox s;
    const auto base = s.temp.file ("base");
    // The functions are kept as pointers and called inside the loops, so each path is worked out
    // under the environment of that pass and not when the table is built.
    const struct
    {
        const char* variable;
        juce::File (*resolve)();
    } folders[] = {
        { "XDG_DATA_HOME", platform::defaultRegistryFile },
        { "XDG_CONFIG_HOME", platform::accountStoreFile },
        { "XDG_STATE_HOME", platform::userStateFolder },
    };
    for (const char* home : { "", static_cast<const char*> (nullptr) })
    {
        ScopedEnv noHome ("HOME", home);
        for (auto& folder : folders)
        {
            const auto label = juce::String (folder.variable) + (home == nullptr ? ", HOME unset" : ", HOME empty");
            {
                ScopedEnv unset (folder.variable, nullptr);
                // A default juce::File has an empty path; here it is the answer for "no such
                // folder", which callers can tell from a real location.
                EXPECT_EQ (folder.resolve(), juce::File()) << label;
            }
            {
                // With no home folder a relative value is refused like a missing one, and is not
                // resolved against the working folder.
                ScopedEnv relative (folder.variable, "relative/base");
                EXPECT_EQ (folder.resolve(), juce::File()) << label << ", relative";
            }
            {
                ScopedEnv absolute (folder.variable, base.getFullPathName().toRawUTF8());
                // Only the base is checked, because the three functions add different names
                // beneath it.
                EXPECT_TRUE (folder.resolve().isAChildOf (base)) << label << ", absolute";
            }
        }
        // HOME is still missing here, so once XDG_STATE_HOME is gone too the support log has no
        // place either.
        ScopedEnv noState ("XDG_STATE_HOME", nullptr);
        EXPECT_EQ (core::SupportLog::file(), juce::File());
    }
}

TEST (InstallLocations, OverrideMovesBundlesAndPutsTheRegistryBesideTheFolder)
{
    Sandbox s;
    EXPECT_EQ (products::vst3Folder(), s.vst3);
    EXPECT_EQ (products::bundleFile (*products::findProduct ("kv-5l")), s.vst3.getChildFile ("KV-5L.vst3"));
    EXPECT_EQ (products::installedRegistryFile(), s.temp.file ("plugins/installed.json"));

    // Read afresh on every call, and relative to the working folder.
    const juce::File previous = juce::File::getCurrentWorkingDirectory();
    // The working folder belongs to the whole process, so the earlier one is put back below. The
    // checks in between are EXPECTs, which carry on after a failure; an ASSERT would return early
    // and leave later tests in this folder.
    s.temp.folder.setAsCurrentWorkingDirectory();
    {
        // The registry goes into the parent of the override: rel/VST3 gives rel/installed.json,
        // not rel/VST3/installed.json.
        ScopedEnv relative ("OSKEL_VST3_DIR", "rel/VST3");
        EXPECT_EQ (products::vst3Folder(), s.temp.file ("rel/VST3"));
        EXPECT_EQ (products::installedRegistryFile(), s.temp.file ("rel/installed.json"));
    }
    previous.setAsCurrentWorkingDirectory();
}

// One row: what stands on disk, the id asked for and the version reported for it.
struct VersionCase
{
    const char* label;
    const char* id;
    enum
    {
        none,
        folder,
        plainFile
    } bundle;
    const char* registry; // nullptr: no registry file
    // "?" means that the bundle folder is there but the registry gives no usable version. An empty
    // string means not installed, or an id that doesn't match the table exactly, as with KV-DUST;
    // a registry member alone doesn't make a product installed.
    const char* expected;
};

class InstalledVersion : public ::testing::TestWithParam<VersionCase>
{
};

TEST_P (InstalledVersion, ReportsFromBundleFolderAndRegistry)
{
    const auto& c = GetParam();
    Sandbox s;
    // The value none matches neither branch and leaves the bundle out.
    if (c.bundle == VersionCase::folder)
        s.makeBundle ("KV-Dust");
    else if (c.bundle == VersionCase::plainFile)
        s.vst3.getChildFile ("KV-Dust.vst3").create();
    if (c.registry != nullptr)
        s.registry.replaceWithText (c.registry);

    EXPECT_EQ (products::installedVersion (c.id), juce::String (c.expected));
    if (c.registry != nullptr)
    {
        EXPECT_EQ (registryText (s), juce::String (c.registry)) << "reading never rewrites";
    }
}

// VersionCase stores only the pointer from c_str(), so this string must outlive the cases; a
// temporary built in the row would leave the pointer dangling.
static const std::string deepNesting = std::string (100000, '[') + std::string (100000, ']');

// clang-format off
INSTANTIATE_TEST_SUITE_P (Cases, InstalledVersion, ::testing::Values (
    VersionCase { "recorded", "kv-dust", VersionCase::folder, R"({"kv-5l": "2.0", "kv-dust": "1.2.3 beta"})", "1.2.3 beta" },
    VersionCase { "noRegistry", "kv-dust", VersionCase::folder, nullptr, "?" },
    VersionCase { "noMember", "kv-dust", VersionCase::folder, R"({"kv-5l": "2.0"})", "?" },
    VersionCase { "emptyMember", "kv-dust", VersionCase::folder, R"({"kv-dust": ""})", "?" },
    VersionCase { "numberMember", "kv-dust", VersionCase::folder, R"({"kv-dust": 2})", "2" },
    VersionCase { "notJson", "kv-dust", VersionCase::folder, "kv-dust 1.0", "?" },
    VersionCase { "notAnObject", "kv-dust", VersionCase::folder, R"(["kv-dust", "1.0"])", "?" },
    VersionCase { "nestedTooDeep", "kv-dust", VersionCase::folder, deepNesting.c_str(), "?" },
    VersionCase { "memberWithoutBundle", "kv-dust", VersionCase::none, R"({"kv-dust": "1.0"})", "" },
    VersionCase { "plainFileIsNoBundle", "kv-dust", VersionCase::plainFile, R"({"kv-dust": "1.0"})", "" },
    VersionCase { "idInOtherCase", "KV-DUST", VersionCase::folder, R"({"KV-DUST": "1.0"})", "" },
    VersionCase { "idNotInTable", "kv-other", VersionCase::folder, R"({"kv-other": "1.0"})", "" }),
    [] (const auto& param) { return std::string (param.param.label); });
// clang-format on

TEST (RecordInstalledVersion, KeepsMemberOrderAndTheExactSingleLineForm)
{
    Sandbox s;
    s.registry.getParentDirectory().createDirectory();
    s.registry.replaceWithText (R"({"kv-5l": "1.0"})");

    // Add, change, remove, each working on the text that the step before left. A new member goes
    // to the end, a changed one keeps its place, and an empty version takes the member out.
    const std::pair<const char*, const char*> steps[] = { { "kv-dust", "2.0" }, { "kv-dust", "2.1" }, { "kv-5l", "" } };
    const char* expected[] = { R"({"kv-5l": "1.0", "kv-dust": "2.0"})", R"({"kv-5l": "1.0", "kv-dust": "2.1"})", R"({"kv-dust": "2.1"})" };
    for (size_t i = 0; i < 3; ++i)
    {
        products::recordInstalledVersion (steps[i].first, steps[i].second);
        EXPECT_EQ (registryText (s), juce::String (expected[i])) << "after step " << i;
    }

    // Taking out the last member leaves an empty object in the file, not a deleted file.
    products::recordInstalledVersion ("kv-dust", "");
    EXPECT_EQ (registryText (s), "{}");
    // Loading as a string drops a byte-order mark, so the text comparison above can't notice one;
    // the size in bytes can.
    EXPECT_EQ (s.registry.getSize(), 2) << "no line break, no byte-order mark";

    // Text outside ASCII is escaped by the writer and read back as it was.
    s.makeBundle ("KV-Glue");
    products::recordInstalledVersion ("kv-glue", juce::String::fromUTF8 (u8"1.0 \u03b2"));
    // In the raw string the escape is six plain characters, as they stand in the file; in the
    // fromUTF8 literals it is the one letter itself.
    EXPECT_EQ (registryText (s), R"({"kv-glue": "1.0 \u03b2"})");
    EXPECT_EQ (products::installedVersion ("kv-glue"), juce::String::fromUTF8 (u8"1.0 \u03b2"));
}

TEST (RecordInstalledVersion, CreatesTheFolderAndKeepsMembersOfUnknownIds)
{
    Sandbox s;
    // Nothing in this test has made the registry's folder, so the call has to.
    products::recordInstalledVersion ("kv-5l", "3.1");
    EXPECT_EQ (registryText (s), R"({"kv-5l": "3.1"})");

    s.registry.replaceWithText (R"({"zz-retired": "0.9", "kv-5l": "3.1"})");
    products::recordInstalledVersion ("kv-sibyl", "1.0");
    EXPECT_EQ (registryText (s), R"({"zz-retired": "0.9", "kv-5l": "3.1", "kv-sibyl": "1.0"})");

    // Removing what was never recorded still writes the file.
    s.registry.deleteFile();
    products::recordInstalledVersion ("kv-dust", "");
    EXPECT_EQ (registryText (s), "{}");
}

TEST (RecordInstalledVersion, StartsAnEmptyRegistryAfresh)
{
    // Blank text holds no versions to lose, so recording goes ahead, unlike with the unparsable
    // texts below.
    for (const char* empty : { "", " \n" })
    {
        Sandbox s;
        s.registry.getParentDirectory().createDirectory();
        s.registry.replaceWithText (empty);
        EXPECT_TRUE (products::recordInstalledVersion ("kv-dust", "1.0"));
        EXPECT_EQ (registryText (s), R"({"kv-dust": "1.0"})");
    }
}

// The text is an owning std::string, since some rows put it together from pieces at run time.
struct Unparsable
{
    const char* label;
    std::string text;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// Unparsable; without it, failures would show the object's raw bytes.
void PrintTo (const Unparsable& u, std::ostream* os) { *os << u.label; }

class UnparsableRegistry : public ::testing::TestWithParam<Unparsable>
{
};

// Whatever the framework cannot take for an object may still hold the other products'
// versions: a removal from the command line neither deletes the bundle nor writes over it.
TEST_P (UnparsableRegistry, IsKeptByteForByteAndTheRemovalRefused)
{
    Sandbox s;
    s.registry.getParentDirectory().createDirectory();
    ASSERT_TRUE (s.registry.replaceWithText (GetParam().text));
    s.makeBundle ("KV-Dust");

    auto removed = runProcess ({ appExecutable().getFullPathName(), "--remove", "KV-Dust" }, s.environment(), 30000);
    ASSERT_TRUE (removed.finished);
    EXPECT_EQ (removed.out, "FAILED Couldn't record the installed version: " + s.registry.getFullPathName().toStdString()
                                + " can't be read, so it was left as it is. Move it aside and try again.\n");
    EXPECT_EQ (removed.err, "");
    EXPECT_EQ (removed.exitCode, 1);
    EXPECT_TRUE (s.vst3.getChildFile ("KV-Dust.vst3").isDirectory());
    EXPECT_EQ (registryText (s).toStdString(), GetParam().text);
    // One bad member spoils the whole file: in aNumberBeyondTheParser kv-dust has the version 1.0,
    // but the 39-digit number beside it makes the answer "?".
    EXPECT_EQ (products::installedVersion ("kv-dust"), "?");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P (Cases, UnparsableRegistry, ::testing::Values (
    Unparsable { "aNumberBeyondTheParser", R"({"kv-5l": "2.0.0", "kv-dust": "1.0", "n": 123456789012345678901234567890123456789})" },
    Unparsable { "anArray", "[1,2]" },
    Unparsable { "deepNesting", "{\"kv-5l\": \"2.0.0\", \"x\": " + std::string (5000, '[') + std::string (5000, ']') + "}" },
    Unparsable { "aString", "\"text\"" },
    Unparsable { "cutShort", "{\"kv-5l\": \"2.0.0\", \"kv-dust\": " },
    Unparsable { "notJson", "not json at all" }),
    [] (const auto& param) { return std::string (param.param.label); });
// clang-format on

TEST (RecordInstalledVersion, LeavesARegistryThatCannotBeReadAlone)
{
    Sandbox s;
    const juce::String original = R"({"kv-5l": "1.0", "kv-dust": "2.0"})";
    s.registry.getParentDirectory().createDirectory();
    s.registry.replaceWithText (original);
    s.makeBundle ("KV-Dust");
    ASSERT_EQ (::chmod (s.registry.getFullPathName().toRawUTF8(), 0), 0);

    if (! runningAsRoot())
    {
        // One call would add a member and the other would take one out; both must leave the file
        // alone.
        products::recordInstalledVersion ("kv-glue", "1.0");
        products::recordInstalledVersion ("kv-5l", "");
    }
    else
    {
        // Permissions do not stop the superuser, so an unprivileged process does the
        // writing, in folders it may write to, and only the registry is closed to it.
        for (auto& f : s.temp.folder.findChildFiles (juce::File::findFilesAndDirectories, true))
        {
            // The registry keeps its owner and mode 0, so the unprivileged process can neither
            // open it nor change its mode.
            if (f != s.registry)
            {
                ASSERT_EQ (::chown (f.getFullPathName().toRawUTF8(), 65534, 65534), 0);
            }
        }
        ::chown (s.temp.folder.getFullPathName().toRawUTF8(), 65534, 65534);

        // User, group and supplementary groups are all dropped; groups left over from root could
        // still grant access.
        auto result = runProcess ({ "/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                    appExecutable().getFullPathName(), "--remove", "KV-Dust" },
                                  s.environment());
        ASSERT_TRUE (result.finished);
        // A removal that could not be recorded does not happen.
        EXPECT_EQ (result.out, "FAILED Couldn't record the installed version: " + s.registry.getFullPathName().toStdString()
                                   + " can't be read, so it was left as it is. Move it aside and try again.\n")
            << result.err;
        EXPECT_EQ (result.exitCode, 1);
        EXPECT_TRUE (s.vst3.getChildFile ("KV-Dust.vst3").isDirectory());
    }

    ::chmod (s.registry.getFullPathName().toRawUTF8(), 0644);
    EXPECT_EQ (registryText (s), original);
    EXPECT_EQ (s.registry.getParentDirectory().findChildFiles (juce::File::findFiles, false, "*").size(), 2)
        << "no temporary file left beside the registry and its install lock";
}

TEST (RecordInstalledVersion, TwoThreadsWritingAtOnceLoseNothing)
{
    Sandbox s;
    // The lambda can use this without capturing it because it is a compile-time constant.
    constexpr int perThread = 150;
    auto writer = [] (const char* prefix)
    {
        for (int i = 0; i < perThread; ++i)
        {
            // Each call reads the whole file, changes one member and writes it all back, so two
            // overlapping calls could drop each other's member. The prefixes keep the threads'
            // members apart, so a missing one means a lost write.
            products::recordInstalledVersion (juce::String (prefix) + juce::String (i), "v" + juce::String (i));
            if (i % 3 == 0)
                products::recordInstalledVersion (juce::String (prefix) + juce::String (i), {});
        }
    };
    std::thread a (writer, "a-"), b (writer, "b-");
    a.join();
    b.join();

    // The member order depends on how the threads interleave, so the text is parsed and not
    // compared as a whole.
    auto parsed = juce::JSON::parse (registryText (s));
    ASSERT_TRUE (parsed.isObject());
    for (const char* prefix : { "a-", "b-" })
        for (int i = 0; i < perThread; ++i)
        {
            auto member = parsed.getProperty (juce::Identifier (juce::String (prefix) + juce::String (i)), {});
            // Indexes 0, 3, up to 147 were taken out again right after being recorded: 50 of each
            // thread's 150, so 200 members remain in all. A missing member comes back as the void
            // default.
            if (i % 3 == 0)
                EXPECT_TRUE (member.isVoid()) << prefix << i;
            else
                EXPECT_EQ (member.toString(), "v" + juce::String (i)) << prefix << i;
        }
}
