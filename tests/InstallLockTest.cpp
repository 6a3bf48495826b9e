#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "install/InstallLock.h"
#include "install/PackagePlacement.h"
#include "install/PluginRemoval.h"
#include "products/InstalledRegistry.h"
#include "support/LockHolder.h"
#include "support/Sandbox.h"
#include "support/TestSupport.h"

using namespace testsupport;

namespace
{
const products::Product& dust() { return products::productTable()[0]; }

mode_t modeOf (const juce::File& f)
{
    struct stat info;
    return ::lstat (f.getFullPathName().toRawUTF8(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

/** What may stand at the lock file's name, made by `plant`. */
struct Planted
{
    const char* name;
    std::function<bool (const juce::File& lockFile, const juce::File& beside)> plant;
    bool needsRoot = false;
};

void PrintTo (const Planted& p, std::ostream* os)
{
    *os << p.name;
}

class UnusableLockFile : public ::testing::TestWithParam<Planted>
{
};
} // namespace

// Waiting would never help with any of these, so each says so at once, apart from the
// message for a lock that another install holds; the removal and the install that meet
// it change nothing.
TEST_P (UnusableLockFile, GetsItsOwnMessageAndChangesNothing)
{
    if (GetParam().needsRoot && ::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    Sandbox s;
    auto bundle = s.makeBundle ("KV-Dust");
    ASSERT_TRUE (s.registry.replaceWithText (R"({"kv-dust": "1.0"})"));
    const auto lockFile = install::installLockFile();
    ASSERT_TRUE (GetParam().plant (lockFile, s.temp.folder));

    const auto expected = install::installLockUnusableMessage (lockFile);
    EXPECT_TRUE (expected.startsWith ("Couldn't use the lock file " + lockFile.getFullPathName()));
    EXPECT_NE (expected, juce::String (install::installLockBusyMessage));

    platform::FileLock lock;
    EXPECT_EQ (install::takeInstallLock (lock, 60000), expected);
    EXPECT_FALSE (lock.isHeld());

    juce::String error;
    EXPECT_FALSE (install::removePlugin (dust(), error, 60000));
    EXPECT_EQ (error, expected);
    EXPECT_TRUE (bundle.isDirectory());
    EXPECT_EQ (s.registry.loadFileAsString(), R"({"kv-dust": "1.0"})");
}

INSTANTIATE_TEST_SUITE_P (
    Planted, UnusableLockFile,
    ::testing::Values (
        Planted { "Fifo", [] (const juce::File& f, const juce::File&)
                  { return ::mkfifo (f.getFullPathName().toRawUTF8(), 0600) == 0; } },
        Planted { "LinkToAFile", [] (const juce::File& f, const juce::File& beside)
                  {
                      auto target = beside.getChildFile ("elsewhere");
                      return target.create().wasOk() && ::symlink (target.getFullPathName().toRawUTF8(), f.getFullPathName().toRawUTF8()) == 0;
                  } },
        Planted { "DanglingLink", [] (const juce::File& f, const juce::File& beside)
                  { return ::symlink (beside.getChildFile ("nothing").getFullPathName().toRawUTF8(), f.getFullPathName().toRawUTF8()) == 0; } },
        Planted { "Folder", [] (const juce::File& f, const juce::File&)
                  { return f.createDirectory().wasOk(); } },
        Planted { "AnotherUsersFile", [] (const juce::File& f, const juce::File&)
                  { return f.replaceWithText ("") && ::chmod (f.getFullPathName().toRawUTF8(), 0666) == 0
                           && ::chown (f.getFullPathName().toRawUTF8(), 65534, 65534) == 0; },
                  true }),
    [] (const auto& testCase)
    { return std::string (testCase.param.name); });

TEST (InstallLock, IsCreatedForItsOwnerOnlyAndAnOlderOpenOneIsClosed)
{
    Sandbox s;
    const auto lockFile = install::installLockFile();
    {
        platform::FileLock lock;
        ASSERT_EQ (install::takeInstallLock (lock, 0), "");
        EXPECT_EQ (modeOf (lockFile), 0600u);
    }
    // An older version made it 0644: readable is enough for another user to hold it.
    ASSERT_EQ (::chmod (lockFile.getFullPathName().toRawUTF8(), 0644), 0);
    platform::FileLock lock;
    ASSERT_EQ (install::takeInstallLock (lock, 0), "");
    EXPECT_EQ (modeOf (lockFile), 0600u);
}

// Held by another process (the system's flock tool, as a script would): the wait ends
// with the lock busy message when its time is up, and at once when its owner stops it.
TEST (InstallLock, AWaitEndsWhenItsTimeIsUpOrItsOwnerStopsIt)
{
    Sandbox s;
    const auto lockFile = install::installLockFile();
    ASSERT_TRUE (lockFile.getParentDirectory().createDirectory().wasOk());
    LockHolder holder (lockFile, s.temp.folder);
    if (! holder.holding)
        GTEST_SKIP() << holder.reason;

    platform::FileLock lock;
    EXPECT_EQ (install::takeInstallLock (lock, 100), install::installLockBusyMessage);

    struct Waiter : juce::Thread
    {
        Waiter() : juce::Thread ("lock waiter") {}
        void run() override { result = install::takeInstallLock (lock, 60000); }
        platform::FileLock lock;
        juce::String result = "not ended";
    } waiter;
    const auto openBefore = testsupport::openDescriptorsOf (lockFile);
    waiter.startThread();
    // In the wait: the lock file is open beside the holder's, and the waiter still runs.
    ASSERT_TRUE (testsupport::waitFor ([&]
                                       { return testsupport::openDescriptorsOf (lockFile) > openBefore; }));
    EXPECT_TRUE (waiter.isThreadRunning());
    const auto asked = juce::Time::getMillisecondCounterHiRes();
    waiter.signalThreadShouldExit();
    ASSERT_TRUE (waiter.waitForThreadToExit (5000));
    const auto endedMs = juce::Time::getMillisecondCounterHiRes() - asked;
    std::printf ("the lock wait ended %.1f ms after the stop\n", endedMs);
    EXPECT_EQ (waiter.result, install::installLockStoppedMessage);
    EXPECT_FALSE (waiter.lock.isHeld());

    holder.release();
    EXPECT_EQ (install::takeInstallLock (lock, 5000), "");
}
