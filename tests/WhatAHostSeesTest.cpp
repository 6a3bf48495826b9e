#include <gtest/gtest.h>

#include "install/PackagePlacement.h"
#include "platform/FileModes.h"
#include "products/InstalledRegistry.h"
#include "support/RealPlugin.h"
#include "support/Sandbox.h"
#include "support/SmallDisk.h"
#include "support/StartedProcess.h"
#include "support/ZipBuilder.h"

#include <atomic>
#include <dirent.h>
#include <mutex>
#include <set>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>

using namespace testsupport;

// What an audio host finds in the VST3 folder: files that look new after every install,
// whatever times the package stored, and never a second bundle while one is placed.
namespace
{

struct timespec modified (const juce::File& f)
{
    struct stat info
    {
    };
    ::lstat (f.getFullPathName().toRawUTF8(), &info);
    return info.st_mtim;
}

bool before (const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

/** The time the file system gives a file made now, once it has moved past `after`:
    the clock files are stamped with runs coarser than the one a test could read. */
struct timespec fileClockAfter (const juce::File& probe, const struct timespec& after)
{
    struct timespec now
    {
    };
    const bool moved = testsupport::waitFor ([&]
                                             {
                                                 probe.deleteFile();
                                                 probe.create();
                                                 now = modified (probe);
                                                 return before (after, now); });
    EXPECT_TRUE (moved) << "the file system's clock did not move";
    return now;
}

/** Sets a tree's stored times, links included, as a packer would find them. */
void setTimes (const juce::File& folder, const char* when)
{
    auto result = runProcess ({ "/usr/bin/find", folder.getFullPathName(), "-exec", "/usr/bin/touch", "-h", "-d", when, "{}", "+" });
    ASSERT_EQ (result.exitCode, 0) << result.err;
}

/** A package of the third-party bundle, made by the zip tool from files of the given
    date, with a marker naming it; the empty path when the plug-in is not there. */
juce::File realPackage (const Sandbox& s, const juce::String& label, const char* when)
{
    auto source = s.temp.file ("src-" + label);
    if (! copyRealPlugin (source, "KV-Dust"))
        return {};
    auto contents = source.getChildFile ("KV-Dust.vst3/Contents");
    contents.getChildFile ("Resources/marker").create();
    contents.getChildFile ("Resources/marker").replaceWithText (label);
    platform::createSymbolicLink (contents.getChildFile ("Resources/current"), "marker");
    setTimes (source, when);
    auto package = s.temp.file (label + ".zip");
    auto made = runProcess ({ "/usr/bin/zip", "-q", "-r", "-y", package.getFullPathName(), "KV-Dust.vst3" }, {}, 60000, source);
    return made.exitCode == 0 ? package : juce::File();
}

class PlacedFileTimes : public ::testing::TestWithParam<bool>
{
};
} // namespace

TEST_P (PlacedFileTimes, AnOlderPackageOverANewerOneLooksNewToTheHostsCache)
{
    const bool acrossFileSystems = GetParam();
    Sandbox s;
    auto a = realPackage (s, "a", "2024-03-10 12:00"), b = realPackage (s, "b", "2024-01-10 12:00");
    if (a == juce::File() || b == juce::File())
        GTEST_SKIP() << "no third-party plug-in under the build folder, or no zip (scripts/install-deps brings both)";
    std::unique_ptr<testsupport::SmallDisk> disk;
    std::unique_ptr<ScopedEnv> tmp;
    if (acrossFileSystems)
    {
        disk = std::make_unique<testsupport::SmallDisk> (s.temp.file ("other-tmp"), "512m");
        if (! disk->mounted)
            GTEST_SKIP() << "no tmpfs can be mounted here";
        tmp = std::make_unique<ScopedEnv> ("TMPDIR", disk->folder.getFullPathName().toRawUTF8());
    }

    const auto dust = *products::findProduct ("kv-dust");
    auto bundle = s.vst3.getChildFile ("KV-Dust.vst3");
    auto module = bundle.getChildFile ("Contents/x86_64-linux/KV-Dust.so");
    juce::String error;
    ASSERT_TRUE (install::installPackage (a, dust, error)) << error;

    // A host scans A and keeps a cache file, which it trusts while no module is newer.
    auto cache = s.temp.file ("host-cache/KV-Dust.so.cache");
    cache.getParentDirectory().createDirectory();
    cache.replaceWithText ("scanned");
    const auto stamp = fileClockAfter (s.temp.file ("stamp"), modified (cache));

    ASSERT_TRUE (install::installPackage (b, dust, error)) << error;
    EXPECT_EQ (bundle.getChildFile ("Contents/Resources/marker").loadFileAsString(), "b");
    EXPECT_TRUE (before (modified (cache), modified (module))) << "the host's cache must see the module as changed";
    int checked = 0;
    for (auto& path : treeOf (bundle))
    {
        auto placed = bundle.getChildFile (path);
        EXPECT_FALSE (before (modified (placed), stamp)) << path << " carries a time from before the install";
        ++checked;
    }
    EXPECT_FALSE (before (modified (bundle), stamp));
    EXPECT_GT (checked, 3);
    EXPECT_TRUE (platform::isSymbolicLink (bundle.getChildFile ("Contents/Resources/current")));

    std::string report;
    EXPECT_TRUE (hostProcessesAudio (bundle, report)) << report;
}

INSTANTIATE_TEST_SUITE_P (Layouts, PlacedFileTimes, ::testing::Values (false, true),
                          [] (const ::testing::TestParamInfo<bool>& row)
                          { return std::string (row.param ? "AcrossTwoFileSystems" : "OnOneFileSystem"); });

namespace
{
/** Lists the VST3 folder again and again as a host scans it: into every folder, hidden
    ones too, taking any name that ends in ".vst3" for a bundle and not looking inside
    it. Keeps every such name found besides the one placed bundle. */
class BundleWatcher
{
public:
    explicit BundleWatcher (const juce::File& folder) : root (folder.getFullPathName().toStdString())
    {
        thread = std::thread ([this]
                              {
            while (! stop)
            {
                scan (root, "");
                ++scans;
            } });
    }
    ~BundleWatcher() { finish(); }

    void finish()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
    }

    std::set<std::string> others()
    {
        const std::lock_guard<std::mutex> guard (mutex);
        return found;
    }

    /** One listing by the caller, for the moment right after a kill. */
    std::set<std::string> listNow()
    {
        std::set<std::string> names;
        collect (root, "", names);
        return names;
    }

    std::atomic<long> scans { 0 };

private:
    static bool isBundleName (const std::string& name)
    {
        return name.size() >= 5 && name.compare (name.size() - 5, 5, ".vst3") == 0;
    }

    static void collect (const std::string& folder, const std::string& relative, std::set<std::string>& names)
    {
        auto* dir = ::opendir (folder.c_str());
        if (dir == nullptr)
            return;
        while (auto* entry = ::readdir (dir))
        {
            const std::string name (entry->d_name);
            if (name == "." || name == "..")
                continue;
            const auto path = relative.empty() ? name : relative + "/" + name;
            if (isBundleName (name))
                names.insert (path);
            else if (entry->d_type == DT_DIR)
                collect (folder + "/" + name, path, names);
        }
        ::closedir (dir);
    }

    void scan (const std::string& folder, const std::string& relative)
    {
        std::set<std::string> names;
        collect (folder, relative, names);
        names.erase ("KV-Dust.vst3");
        if (names.empty())
            return;
        const std::lock_guard<std::mutex> guard (mutex);
        found.insert (names.begin(), names.end());
    }

    std::string root;
    std::atomic<bool> stop { false };
    std::mutex mutex;
    std::set<std::string> found;
    std::thread thread;
};

int setting (const char* name, int fallback)
{
    auto text = juce::String (std::getenv (name));
    return text.isNotEmpty() ? text.getIntValue() : fallback;
}

juce::int64 watcherSeed()
{
    auto text = juce::String (std::getenv ("RUZAVIZ_PLACEMENT_SEED"));
    auto value = text.isNotEmpty() ? text.getLargeIntValue() : juce::Time::currentTimeMillis();
    std::printf ("placement seed %lld (set RUZAVIZ_PLACEMENT_SEED to repeat)\n", (long long) value);
    return value;
}

/** A package of `megabytes` of module data that does not compress, in 40 files. */
juce::File bigPackage (const Sandbox& s, int megabytes)
{
    ZipBuilder zip;
    zip.folder ("KV-Dust.vst3/").folder ("KV-Dust.vst3/Contents/").folder ("KV-Dust.vst3/Contents/x86_64-linux/");
    juce::Random random (megabytes);
    constexpr int files = 40;
    for (int i = 0; i < files; ++i)
    {
        ZipBuilder::Entry e;
        e.name = "KV-Dust.vst3/Contents/" + juce::String (i == 0 ? "x86_64-linux/KV-Dust.so" : "Resources/r" + juce::String (i));
        e.data.setSize ((size_t) megabytes * (1 << 20) / files);
        random.fillBitsRandomly (e.data.getData(), e.data.getSize());
        zip.add (std::move (e));
    }
    return zip.writeTo (s.temp.file ("big.zip"));
}
} // namespace

TEST (WhatAHostSees, NeverASecondBundleWhilePlacingOrAfterAKill)
{
    // A few tens of seconds here; the full-size run sets 100 placements of 300 MB and 20 kills.
    const int placements = setting ("RUZAVIZ_WATCH_PLACEMENTS", 20);
    const int megabytes = setting ("RUZAVIZ_WATCH_PACKAGE_MB", 24);
    const int kills = setting ("RUZAVIZ_WATCH_KILLS", 20);

    Sandbox s;
    auto package = bigPackage (s, megabytes);
    testsupport::SmallDisk disk (s.temp.file ("other-tmp"), "512m");
    auto environmentOf = [&] (int run)
    {
        auto env = s.environment();
        if (disk.mounted && run % 2 == 1)
            env.add ("TMPDIR=" + disk.folder.getFullPathName());
        return env;
    };
    const juce::StringArray install { appExecutable().getFullPathName(), "--install-zip", package.getFullPathName(), "KV-Dust" };

    BundleWatcher watcher (s.vst3);
    double longestMs[2] = { 1.0, 1.0 };
    for (int run = 0; run < placements; ++run)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        auto result = runProcess (install, environmentOf (run), 120000);
        ASSERT_EQ (result.out, "OK \n") << result.err;
        longestMs[run % 2] = juce::jmax (longestMs[run % 2], juce::Time::getMillisecondCounterHiRes() - start);
    }
    EXPECT_TRUE (watcher.others().empty()) << "a host saw " << *watcher.others().begin();

    juce::Random random (watcherSeed());
    int endedFirst = 0;
    for (int kill = 0; kill < kills; ++kill)
    {
        const auto delayMs = random.nextDouble() * longestMs[kill % 2];
        SCOPED_TRACE ("kill " + std::to_string (kill) + " after " + std::to_string ((int) delayMs) + " ms");
        StartedProcess running (install, environmentOf (kill));
        if (running.waitForExit ((int) delayMs) == 0)
            ++endedFirst;
        else
            ::kill (running.processId(), SIGKILL);
        running.waitForExit (120000);
        auto now = watcher.listNow();
        now.erase ("KV-Dust.vst3");
        EXPECT_TRUE (now.empty()) << "left after the kill: " << *now.begin();
    }
    watcher.finish();
    EXPECT_TRUE (watcher.others().empty()) << "a host saw " << *watcher.others().begin();
    std::printf ("%d placements of %d MB (longest %.0f ms renamed, %.0f ms copied), %d kills (%d ended first), %ld scans\n",
                 placements, megabytes, longestMs[0], longestMs[1], kills, endedFirst, watcher.scans.load());
}
