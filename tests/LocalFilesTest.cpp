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
    /** Only a mode keeps it from being read, and modes do not stop the superuser. */
    bool modeOnly = false;
};

void PrintTo (const OddFile& f, std::ostream* os) { *os << f.label; }

bool makeFifo (const juce::File& f) { return ::mkfifo (f.getFullPathName().toRawUTF8(), 0600) == 0; }
bool linkToZero (const juce::File& f) { return platform::createSymbolicLink (f, "/dev/zero"); }
bool makeFolder (const juce::File& f) { return f.createDirectory().wasOk(); }
bool makeSparse (const juce::File& f, off_t size)
{
    // Sparse: its size costs no disk.
    return f.create().wasOk() && ::truncate (f.getFullPathName().toRawUTF8(), size) == 0;
}
bool makeOversize (const juce::File& f) { return makeSparse (f, overCap); }
bool makeTwoGigabytes (const juce::File& f) { return makeSparse (f, (off_t) 2 << 30); }
bool makeUnreadable (const juce::File& f) { return f.replaceWithText ("{}") && ::chmod (f.getFullPathName().toRawUTF8(), 0) == 0; }

bool runningAsRoot() { return ::geteuid() == 0; }

/** The program as a user whom a file's mode stops: root without the rights to pass over it. */
juce::StringArray asAUser (juce::StringArray argv)
{
    if (runningAsRoot())
        for (auto* word : { "--", "--bounding-set=-dac_override,-dac_read_search,-fowner", "--inh-caps=-all", "/usr/bin/setpriv" })
            argv.insert (0, word);
    return argv;
}

class OddLocalFile : public ::testing::TestWithParam<OddFile>
{
};
} // namespace

// Each file of ours that is read, replaced by something that is not a plain file of a
// sensible size: nothing waits on it, nothing reads past its cap, and each says what it
// says of a file that cannot be read.
TEST_P (OddLocalFile, CountsAsUnreadableWithoutWaitingOrReadingPastTheCap)
{
    const bool readsAnyway = GetParam().modeOnly && runningAsRoot();
    Sandbox s;
    s.makeBundle ("KV-Dust");
    s.registry.getParentDirectory().createDirectory();
    ASSERT_TRUE (GetParam().make (s.registry));
    auto account = s.home.getChildFile (".config/OSKEL AUDIO/account.json");
    account.getParentDirectory().createDirectory();
    ASSERT_TRUE (GetParam().make (account));
    auto other = s.temp.file ("odd");
    ASSERT_TRUE (GetParam().make (other));

    if (! readsAnyway)
    {
        juce::MemoryBlock data;
        EXPECT_EQ (platform::readRegularFile (s.registry, 1 << 20, data), platform::FileRead::unreadable);
        EXPECT_TRUE (data.isEmpty());

        // A present bundle without a readable registry reads as installed without a version,
        // and a write leaves the registry as it found it.
        EXPECT_EQ (products::installedVersion ("kv-dust"), "?");
        juce::String error;
        EXPECT_FALSE (products::recordInstalledVersion ("kv-dust", "1.0", error));
        EXPECT_NE (platform::readRegularFile (s.registry, 1 << 20, data), platform::FileRead::read);

        juce::String record;
        EXPECT_FALSE (account::AccountStore().read (record));
        EXPECT_TRUE (record.isEmpty());

        // A file read as a stream (as a local setup file is), with a cap of the same size.
        platform::FileRead opened;
        EXPECT_EQ (platform::openLocalFile (other, 1 << 20, opened), nullptr);
        EXPECT_EQ (opened, platform::FileRead::unreadable);
    }

    // The command line ends with its usual line: the removal could not be recorded, so the
    // bundle stays and the registry is untouched.
    auto removed = runProcess (asAUser ({ appExecutable().getFullPathName(), "--remove", "KV-Dust" }), s.environment(), 30000);
    ASSERT_TRUE (removed.finished) << "the removal hung";
    EXPECT_EQ (removed.out, "FAILED Couldn't record the installed version: " + s.registry.getFullPathName().toStdString()
                                + " can't be read, so it was left as it is. Move it aside and try again.\n")
        << removed.err;
    EXPECT_EQ (removed.exitCode, 1);
    EXPECT_TRUE (s.vst3.getChildFile ("KV-Dust.vst3").isDirectory());

    // A local manifest offers nothing: the picture is taken and the program ends.
    auto picture = s.temp.file ("window.png");
    auto env = s.environment();
    env.add ("OSKEL_DIRADOZ_MANIFEST=file://" + other.getFullPathName());
    auto snapshot = runProcess (asAUser ({ appExecutable().getFullPathName(), "--snapshot", picture.getFullPathName() }), env, 60000);
    ASSERT_TRUE (snapshot.finished) << "the snapshot hung";
    EXPECT_EQ (snapshot.exitCode, 0) << snapshot.err;
    EXPECT_TRUE (picture.existsAsFile());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P (Cases, OddLocalFile, ::testing::Values (
    OddFile { "fifo", makeFifo },
    OddFile { "linkToDevZero", linkToZero },
    OddFile { "folder", makeFolder },
    OddFile { "overTheCap", makeOversize },
    OddFile { "twoGigabytesSparse", makeTwoGigabytes },
    OddFile { "unreadable", makeUnreadable, true }),
    [] (const auto& param) { return std::string (param.param.label); });
// clang-format on

TEST (ReadRegularFile, ReadsUpToTheCapAndMissingIsNotUnreadable)
{
    TempFolder t;
    juce::MemoryBlock data;
    EXPECT_EQ (platform::readRegularFile (t.file ("absent"), 10, data), platform::FileRead::missing);
    EXPECT_EQ (platform::readRegularFile (t.file ("absent/below"), 10, data), platform::FileRead::missing);

    t.file ("ten").replaceWithText ("0123456789");
    EXPECT_EQ (platform::readRegularFile (t.file ("ten"), 10, data), platform::FileRead::read);
    EXPECT_EQ (data.toString(), "0123456789");
    EXPECT_EQ (platform::readRegularFile (t.file ("ten"), 9, data), platform::FileRead::unreadable);

    t.file ("empty").create();
    EXPECT_EQ (platform::readRegularFile (t.file ("empty"), 10, data), platform::FileRead::read);
    EXPECT_TRUE (data.isEmpty());

    ASSERT_TRUE (platform::createSymbolicLink (t.file ("link"), "ten"));
    EXPECT_EQ (platform::readRegularFile (t.file ("link"), 10, data), platform::FileRead::read) << "a link to a file is read";

    platform::ReadRule head;
    head.maxBytes = 4;
    head.headOnly = true;
    EXPECT_EQ (platform::readLocalFile (t.file ("ten"), head, data), platform::FileRead::read);
    EXPECT_EQ (data.toString(), "0123");
    head.followLink = false;
    EXPECT_EQ (platform::readLocalFile (t.file ("link"), head, data), platform::FileRead::unreadable) << "where links are not followed";
    EXPECT_EQ (platform::readLocalFile (t.file ("ten"), head, data), platform::FileRead::read);
}

TEST (OpenLocalFile, StreamsAFileUpToTheLengthItHadWhenOpened)
{
    TempFolder t;
    t.file ("ten").replaceWithText ("0123456789");
    platform::FileRead opened;
    EXPECT_EQ (platform::openLocalFile (t.file ("ten"), 9, opened), nullptr);
    EXPECT_EQ (opened, platform::FileRead::unreadable);
    EXPECT_EQ (platform::openLocalFile (t.file ("absent"), 9, opened), nullptr);
    EXPECT_EQ (opened, platform::FileRead::missing);

    auto in = platform::openLocalFile (t.file ("ten"), 10, opened);
    ASSERT_NE (in, nullptr);
    EXPECT_EQ (opened, platform::FileRead::read);
    // What is appended after the opening is not read.
    ASSERT_TRUE (t.file ("ten").appendText ("more"));
    char buffer[32] = {};
    EXPECT_EQ (in->read (buffer, sizeof (buffer)), 10);
    EXPECT_EQ (in->read (buffer, sizeof (buffer)), 0);
    EXPECT_EQ (in->getPosition(), in->getTotalLength());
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
