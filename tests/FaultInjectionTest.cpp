/*
 * Puts the installer and its two record files through faults that real use brings, and checks that
 * what was there before survives whole. The download tests run an install inside this process
 * against a local service, which is told to cut its answers or meets a full disk, then compare the
 * VST3 folder, registry and temporary folder with how they stood before. The kill tests start a
 * separate writer process, end it with SIGKILL after a random pause and read back what it left,
 * over and over on the same file. Cuts and pauses are drawn from one shared seed.
 */
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "account/AccountStore.h"
#include "install/Installer.h"
#include "install/PackagePlacement.h"
#include "products/InstalledRegistry.h"
#include "support/BuildPaths.h"
#include "support/Sandbox.h"
#include "support/SmallDisk.h"
#include "support/TestSupport.h"
#include "support/ZipBuilder.h"
#include "text/JsonText.h"
#include "tools/dev-service/DevService.h"

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program. startWriter hands it to the child, which so gets
// the variables as they stand at the moment of the spawn.
extern char** environ;

using namespace testsupport;

// Faults from outside: a connection cut at any byte, the process killed while it
// writes, a disk that fills up. Random choices use one seed, printed and taken
// from RUZAVIZ_FAULT_SEED when set.
namespace
{
// The static is set on the first call, so the seed is printed once and each later caller in this
// process gets the same value, even when it came from the clock.
juce::int64 faultSeed()
{
    static const juce::int64 seed = []
    {
        auto text = juce::String (std::getenv ("RUZAVIZ_FAULT_SEED"));
        auto value = text.isNotEmpty() ? text.getLargeIntValue() : juce::Time::currentTimeMillis();
        std::printf ("fault seed %lld (set RUZAVIZ_FAULT_SEED to repeat)\n", (long long) value);
        return value;
    }();
    return seed;
}

// Compared as text, not as parsed values: a rewrite that kept both versions but changed the
// spacing would count as a change too.
const juce::String previousRegistry = "{\"kv-dust\": \"0.1.0\", \"kv-glue\": \"2.0.0\"}";

/** The stand-in builds its packages outside the temporary folder the installer uses,
    so whatever is found there afterwards is the installer's. */
devservice::Options serviceOptions (const Sandbox& s)
{
    devservice::Options options;
    options.packageFolder = s.temp.file ("service").getFullPathName().toStdString();
    return options;
}

// `done` is apart from `ok` so that an install that failed can be told from one that has not
// reported yet.
struct JobResult
{
    bool done = false, ok = false;
    juce::String text;
};

// Runs one install to its end and returns what it reported. The callback holds the result through
// a shared pointer, so a report that came after the wait had given up would still write to live
// memory.
JobResult runInstall (const juce::String& baseUrl, const juce::var& credential, bool unpackWhileDownloading = true)
{
    install::PackageDownload::Settings settings;
    // Pauses of a few milliseconds keep the many cut downloads from spending the test's time
    // waiting between attempts.
    settings.resumeBackoffMs = { 5, 5, 5, 5, 5 };
    settings.unpackWhileDownloading = unpackWhileDownloading;
    install::Installer installer (baseUrl, settings);
    auto result = std::make_shared<JobResult>();
    installer.start (
        *products::findProduct ("kv-dust"), credential, [] (double) {},
        [result] (bool ok, const juce::String& text)
        {
            result->done = true;
            result->ok = ok;
            result->text = text;
        });
    // Running out of time fails the test here but does not stop it: the caller then gets the
    // defaults, not ok and with an empty text.
    EXPECT_TRUE (pumpUntil ([&]
                            { return result->done; },
                            60000));
    return *result;
}
} // namespace

/** Unpacked as the bytes arrive, and from the file after the download. */
class DownloadCut : public ::testing::TestWithParam<bool>
{
};

TEST_P (DownloadCut, AtAnyByteInstallsNothingAndLeavesNothing)
{
    Sandbox s;
    devservice::DevService service (serviceOptions (s));
    ASSERT_NE (service.start(), 0);
    auto products = service.products();
    for (auto& p : products)
        if (p.id == "kv-dust")
            p.packageSize = 300000;
    // The changed list is handed back before packageFor is asked, so the size read below, from
    // which the offsets are reckoned, is that of the package with the new size.
    service.setProducts (products);
    std::string file, digest;
    ASSERT_TRUE (service.packageFor ("kv-dust", file, digest));
    const auto size = juce::File (juce::String (file)).getSize();
    const auto credential = jsontext::parse (service.makeLicenseText (devservice::Account {}));

    s.makeBundle ("KV-Dust", "previous");
    ASSERT_TRUE (s.registry.replaceWithText (previousRegistry));
    const auto bundleBefore = treeWithContentsOf (s.vst3);

    juce::Random random (faultSeed());
    // The edges come first: nothing sent, one byte, half, and all but the last byte. With the
    // eight random ones that makes 12 offsets, each run with and without a length, so 24 cuts for
    // each parameter.
    std::vector<juce::int64> offsets { 0, 1, size / 2, size - 1 };
    // nextDouble stays below 1, so these fall between 1 and size - 2 and a cut never lets the
    // whole file through. For a size of 1000, a draw of 0.5 gives 1 + 499 = 500.
    for (int i = 0; i < 8; ++i)
        offsets.push_back (1 + (juce::int64) (random.nextDouble() * (double) (size - 2)));

    int cuts = 0, losses = 0;
    for (bool withLength : { true, false })
    {
        for (auto offset : offsets)
        {
            devservice::Fault fault;
            fault.cutAfterBytes = offset;
            fault.noLength = ! withLength;
            // Twice: without a validator a cut gets one fresh request, cut too.
            service.addFault ("/v1/download", fault);
            service.addFault ("/v1/download", fault);
            const auto result = runInstall (service.baseUrl(), credential, GetParam());
            ++cuts;

            // Gathers the checks below into one count per cut for the printed summary. Nothing is
            // restored between cuts, so a cut that changed the bundle or the registry would make
            // the following ones count as well.
            const bool lost = result.ok || treeWithContentsOf (s.vst3) != bundleBefore
                              || s.registry.loadFileAsString() != previousRegistry || ! treeWithContentsOf (s.tmp).isEmpty();
            losses += lost ? 1 : 0;
            EXPECT_FALSE (result.ok) << "cut after " << offset << " of " << size << (withLength ? " with" : " without") << " a length";
            // Either message will do, since without a length a closed connection can pass for the
            // end of the body, and then only a look at the file itself shows that bytes are
            // missing.
            EXPECT_TRUE (result.text == "The download was interrupted. Please try again."
                         || result.text == "The downloaded file is damaged. Please try again.")
                << result.text << " (cut after " << offset << ")";
            EXPECT_EQ (treeWithContentsOf (s.vst3), bundleBefore) << "cut after " << offset;
            EXPECT_EQ (s.registry.loadFileAsString(), previousRegistry) << "cut after " << offset;
            EXPECT_TRUE (treeWithContentsOf (s.tmp).isEmpty()) << treeWithContentsOf (s.tmp).joinIntoString (", ") << " (cut after " << offset << ")";
        }
    }
    std::printf ("downloads cut: %d, package %lld bytes, installs or losses: %d\n", cuts, (long long) size, losses);
}

INSTANTIATE_TEST_SUITE_P (Paths, DownloadCut, ::testing::Bool(),
                          [] (const auto& path)
                          { return path.param ? "unpackedAsItArrives" : "unpackedFromTheFile"; });

namespace
{
// Starts the writer with its output discarded and returns its process id, or -1. The caller has to
// wait for the process, or it stays behind as a zombie.
pid_t startWriter (const char* what)
{
    const char* argv[] = { testsupport::build::writerLoop, what, nullptr };
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const auto started = posix_spawn (&pid, argv[0], &actions, nullptr, const_cast<char* const*> (argv), environ);
    posix_spawn_file_actions_destroy (&actions);
    // posix_spawn returns its error number instead of setting errno, and the pid means something
    // only when that is 0.
    return started == 0 ? pid : -1;
}

/** Kills the writer at random moments, `kills` times, and checks what each kill left. */
template <typename Check>
int killWhileWriting (const char* what, int kills, Check&& check)
{
    // The length of the name shifts the seed, 8 for "registry" and 7 for "account", so the two
    // tests draw different pauses from one seed.
    juce::Random random (faultSeed() + (juce::int64) std::strlen (what));
    int broken = 0;
    for (int i = 0; i < kills; ++i)
    {
        const auto pid = startWriter (what);
        EXPECT_GT (pid, 0);
        // Without a writer nothing was tested, so every kill counts as broken and the caller's
        // check for 0 fails.
        if (pid <= 0)
            return kills;
        // Between 5 and 44 ms, as nextInt (40) gives 0 to 39.
        juce::Thread::sleep (5 + random.nextInt (40));
        ::kill (pid, SIGKILL);
        // The wait returns only when the process is gone, so the check never reads a file that is
        // still being written.
        int status = 0;
        ::waitpid (pid, &status, 0);
        EXPECT_TRUE (WIFSIGNALED (status)) << "the writer ended on its own";
        broken += check() ? 0 : 1;
    }
    return broken;
}
} // namespace

TEST (FaultInjection, KilledWhileWritingTheRegistryItAlwaysHoldsAWholeWrite)
{
    Sandbox s;
    // The starting text already passes the check below, so a kill before the first write counts as
    // whole. The kv-glue entry is there to show that writing one product keeps the others.
    ASSERT_TRUE (s.registry.replaceWithText ("{\"kv-glue\": \"keep\", \"kv-dust\": \"0\"}"));
    const int kills = 100;
    const auto broken = killWhileWriting ("registry", kills, [&]
                                          {
        const auto text = s.registry.loadFileAsString();
        const auto value = jsontext::parse (text);
        const auto number = value["kv-dust"].toString();
        // Text cut short does not parse to an object, and a write that dropped the other entry
        // fails on "keep".
        const bool whole = value.getDynamicObject() != nullptr && value["kv-glue"].toString() == "keep"
                           && number.containsOnly ("0123456789") && number.isNotEmpty();
        EXPECT_TRUE (whole) << "after a kill: " << text;
        return whole; });
    // A kill between creating the hidden temporary file and its rename leaves that file;
    // nothing reads it, and the count is reported rather than judged.
    const auto leftovers = s.registry.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles | juce::File::ignoreHiddenFiles);
    // All files less the visible ones: with the registry and three hidden files, 4 - 1 = 3.
    const auto hidden = s.registry.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles) - leftovers;
    std::printf ("registry writer killed %d times, files not whole: %d, temporary files left: %d\n", kills, broken, hidden);
    EXPECT_EQ (broken, 0);
}

TEST (FaultInjection, KilledWhileWritingTheAccountRecordItAlwaysHoldsAWholeRecord)
{
    Sandbox s;
    account::AccountStore store;
    int kills = 100, broken = 0, empty = 0;
    broken = killWhileWriting ("account", kills, [&]
                               {
        juce::String text;
        if (! store.read (text))
        {
            ++empty;
            return true; // killed before its first write finished: no record yet, which is whole too
        }
        const auto record = jsontext::parse (text);
        // The body is JSON text held in a string of the outer record, so it is parsed a second
        // time.
        const auto body = jsontext::parse (record["body"].toString());
        const int n = body["n"].toString().getIntValue();
        // Three places must agree on one n, so a mix of two writes shows. For n = 200 the
        // signature is "200" and the padding 200 % 97 + 4000 = 4006 characters; n = 297 has the
        // same padding but another signature.
        const bool whole = body["v"].toString() == "2" && record["sig"].toString() == juce::String (n)
                           && body["pad"].toString().length() == n % 97 + 4000;
        EXPECT_TRUE (whole) << "after a kill: " << text.substring (0, 200);
        return whole; });
    const auto folder = store.file().getParentDirectory();
    const auto hidden = folder.getNumberOfChildFiles (juce::File::findFiles) - folder.getNumberOfChildFiles (juce::File::findFiles | juce::File::ignoreHiddenFiles);
    std::printf ("account writer killed %d times, records not whole: %d, none yet: %d, temporary files left: %d\n", kills, broken, empty, hidden);
    EXPECT_EQ (broken, 0);
}

namespace
{
using testsupport::SmallDisk;
} // namespace

TEST (FaultInjection, AFullDiskWhileDownloadingPlacesNothing)
{
    Sandbox s;
    // Declared after the sandbox, so it is destroyed before the sandbox whose folder it uses.
    SmallDisk disk (s.tmp, "128k");
    if (! disk.mounted)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    devservice::DevService service (serviceOptions (s));
    ASSERT_NE (service.start(), 0);
    auto products = service.products();
    for (auto& p : products)
        if (p.id == "kv-dust")
            p.packageSize = 1 << 20;
    service.setProducts (products);
    const auto credential = jsontext::parse (service.makeLicenseText (devservice::Account {}));
    s.makeBundle ("KV-Dust", "previous");
    ASSERT_TRUE (s.registry.replaceWithText (previousRegistry));
    const auto before = treeWithContentsOf (s.vst3);

    // The state is compared once after both ways, as neither may change it.
    for (bool streamed : { true, false })
    {
        const auto result = runInstall (service.baseUrl(), credential, streamed);
        EXPECT_FALSE (result.ok);
        EXPECT_TRUE (result.text.isNotEmpty());
        std::printf ("download onto a full disk: %s\n", result.text.toRawUTF8());
    }
    EXPECT_EQ (treeWithContentsOf (s.vst3), before);
    EXPECT_EQ (s.registry.loadFileAsString(), previousRegistry);
    EXPECT_TRUE (treeWithContentsOf (s.tmp).isEmpty()) << treeWithContentsOf (s.tmp).joinIntoString (", ");
}

TEST (FaultInjection, AFullDiskWhileUnpackingPlacesNothingAndKeepsTheOldBundle)
{
    Sandbox s;
    SmallDisk disk (s.tmp, "128k");
    if (! disk.mounted)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    auto previous = s.makeBundle ("KV-Dust", "previous");
    const auto before = treeWithContentsOf (s.vst3);

    // The package is written under s.temp, not onto the small disk at s.tmp, so it is the
    // unpacking that runs out of space.
    ZipBuilder zip;
    zip.folder ("KV-Dust.vst3/").folder ("KV-Dust.vst3/Contents/");
    ZipBuilder::Entry big;
    big.name = "KV-Dust.vst3/Contents/x86_64-linux/KV-Dust.so";
    // A megabyte of zeros deflates to a tiny package but still needs eight times the disk's size
    // when unpacked.
    big.data.setSize (1 << 20, true);
    big.deflate = true;
    // Octal: a regular file with rwxr-xr-x.
    big.posixMode = 0100755;
    zip.add (std::move (big));
    auto package = zip.writeTo (s.temp.file ("pkg.zip"));

    juce::String error;
    EXPECT_FALSE (install::installPackage (package, *products::findProduct ("kv-dust"), error));
    // The exact text matters here: the user has to learn that space is short, and where, rather
    // than that the package is bad.
    EXPECT_EQ (error, "Not enough free space in the temporary folder. Free up some space on its disk and try again.");
    EXPECT_EQ (treeWithContentsOf (s.vst3), before);
    EXPECT_TRUE (treeWithContentsOf (s.tmp).isEmpty()) << treeWithContentsOf (s.tmp).joinIntoString (", ");
}
