/*
 * Checks how the program copes when its version registry or account record is not an ordinary
 * file. Each odd kind is put in both places, and then the reader, the registry, the account store
 * and the removal command have to meet it. Plain tests after that cover the size cap, missing and
 * linked files, and the private mode of the account record.
 */
#include <gtest/gtest.h>

#include "account/AccountStore.h"
#include "platform/FileModes.h"
#include "platform/LocalFiles.h"
#include "products/InstalledRegistry.h"
#include "support/Sandbox.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace testsupport;

namespace
{
// One byte past the cap of 1 << 20 that the test passes to the reader: 1048577 against 1048576.
constexpr off_t overCap = (1 << 20) + 1;

struct OddFile
{
    const char* label;
    std::function<bool (const juce::File&)> make;
};

// Opening a FIFO for reading normally blocks until a writer comes, and none does here.
bool makeFifo (const juce::File& f) { return ::mkfifo (f.getFullPathName().toRawUTF8(), 0600) == 0; }
// Reading /dev/zero never reaches an end, so an uncapped reader would fill its memory.
bool linkToZero (const juce::File& f) { return platform::createSymbolicLink (f, "/dev/zero"); }
bool makeFolder (const juce::File& f) { return f.createDirectory().wasOk(); }
bool makeOversize (const juce::File& f)
{
    // Sparse: a megabyte past the cap costs no disk.
    return f.create().wasOk() && ::truncate (f.getFullPathName().toRawUTF8(), overCap) == 0;
}

class OddLocalFile : public ::testing::TestWithParam<OddFile>
{
};
} // namespace

TEST_P (OddLocalFile, CountsAsUnreadableWithoutWaitingOrReadingPastTheCap)
{
    Sandbox s;
    s.makeBundle ("KV-Dust");
    // The FIFO and the link need an existing parent folder, so it must be there before the maker
    // runs.
    s.registry.getParentDirectory().createDirectory();
    ASSERT_TRUE (GetParam().make (s.registry));
    auto account = s.home.getChildFile (".config/OSKEL AUDIO/account.json");
    account.getParentDirectory().createDirectory();
    ASSERT_TRUE (GetParam().make (account));

    juce::MemoryBlock data;
    EXPECT_EQ (platform::readRegularFile (s.registry, 1 << 20, data), platform::FileRead::unreadable);
    EXPECT_TRUE (data.isEmpty());

    // A present bundle without a readable registry reads as installed without a version,
    // and a write leaves the registry as it found it.
    EXPECT_EQ (products::installedVersion ("kv-dust"), "?");
    products::recordInstalledVersion ("kv-dust", "1.0");
    EXPECT_NE (platform::readRegularFile (s.registry, 1 << 20, data), platform::FileRead::read);

    juce::String record;
    EXPECT_FALSE (account::AccountStore().read (record));
    EXPECT_TRUE (record.isEmpty());

    // The command line ends with its usual line: the bundle is gone, the registry untouched.
    auto removed = runProcess ({ appExecutable().getFullPathName(), "--remove", "KV-Dust" }, s.environment(), 30000);
    ASSERT_TRUE (removed.finished) << "the removal hung";
    // Nothing follows OK but a blank, since a removal has no text to add.
    EXPECT_EQ (removed.out, "OK \n") << removed.err;
    EXPECT_FALSE (s.vst3.getChildFile ("KV-Dust.vst3").exists());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P (Cases, OddLocalFile, ::testing::Values (
    OddFile { "fifo", makeFifo },
    OddFile { "linkToDevZero", linkToZero },
    OddFile { "folder", makeFolder },
    OddFile { "overTheCap", makeOversize }),
    [] (const auto& param) { return std::string (param.param.label); });
// clang-format on

TEST (ReadRegularFile, ReadsUpToTheCapAndMissingIsNotUnreadable)
{
    TempFolder t;
    juce::MemoryBlock data;
    EXPECT_EQ (platform::readRegularFile (t.file ("absent"), 10, data), platform::FileRead::missing);
    // A missing folder on the way counts as missing too, not as unreadable.
    EXPECT_EQ (platform::readRegularFile (t.file ("absent/below"), 10, data), platform::FileRead::missing);

    t.file ("ten").replaceWithText ("0123456789");
    EXPECT_EQ (platform::readRegularFile (t.file ("ten"), 10, data), platform::FileRead::read);
    EXPECT_EQ (data.toString(), "0123456789");
    // The cap is inclusive: ten bytes fit a cap of 10, and with 9 the file is refused whole rather
    // than cut.
    EXPECT_EQ (platform::readRegularFile (t.file ("ten"), 9, data), platform::FileRead::unreadable);

    t.file ("empty").create();
    EXPECT_EQ (platform::readRegularFile (t.file ("empty"), 10, data), platform::FileRead::read);
    EXPECT_TRUE (data.isEmpty());

    // The target is relative and resolves beside the link itself.
    ASSERT_TRUE (platform::createSymbolicLink (t.file ("link"), "ten"));
    EXPECT_EQ (platform::readRegularFile (t.file ("link"), 10, data), platform::FileRead::read) << "a link to a file is read";
}

TEST (AccountStoreFile, MakesARecordOthersMayReadPrivateWhenReadingIt)
{
    TempFolder t;
    auto file = t.file ("account.json");
    account::AccountStore store ([file]
                                 { return file; });
    ASSERT_TRUE (store.write (R"({"email":"a@example.com"})"));
    // Loosened after the write, so the 0600 below can only come from the read.
    ASSERT_TRUE (platform::setPermissionBits (file, 0644));

    juce::String record;
    EXPECT_TRUE (store.read (record));
    EXPECT_EQ (record, R"({"email":"a@example.com"})");
    EXPECT_EQ (platform::permissionBits (file), 0600);
}
