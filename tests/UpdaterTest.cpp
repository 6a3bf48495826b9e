/*
 * Drives the updater through checking for an offer, downloading it, verifying its digest, starting
 * the setup program and asking the application to quit. The fixture keeps files in a temporary
 * folder, serves manifests and programs from a local test site, and replaces the quit with a
 * counter. A test changes `settings` or the site, gets an updater built from them, then calls
 * check() or download(), which pump the message loop until the callback comes. Starts are either
 * recorded or real, depending on whether recordLaunches() was called. The parameterised fixtures
 * run the same path over tables of manifests, failures, setup files and signs.
 */
#include <gtest/gtest.h>

#include "core/SupportLog.h"
#include "digest/FileDigest.h"
#include "platform/FileModes.h"
#include "platform/ServicePlatform.h"
#include "platform/SetupProgram.h"
#include "support/TestSupport.h"
#include "tools/dev-service/DevService.h"
#include "update/UpdateCard.h"
#include "update/Updater.h"

#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using testsupport::pumpUntil;

namespace
{
/** Longer than the updater's wait between a started setup program and the quit it asks
    for: once a timer this long has fired, a quit that was coming has come. */
constexpr int quitAfterAStartMs = 500;

/** A recorded start: a program that has not ended. */
struct StillRunning : platform::StartedSetup
{
    // Never reports an end, so the sign file the recorder writes is what tells the updater that
    // the program has begun.
    State state() override { return State::running; }
};

/** Everything the self-update writes or reads lives in one temporary folder, which also
    serves as the system's temporary folder. */
struct UpdaterTest : ::testing::Test
{
    // Declared first and so destroyed last: the members below that point into this folder are gone
    // before it is.
    testsupport::TempFolder temp;
    juce::File tmp = temp.file ("tmp");
    // Optional so that a test can replace or drop one variable partway through without touching
    // the others.
    std::optional<testsupport::ScopedEnv> tmpdir, dryRun, manifestAddress, site;
    std::unique_ptr<devservice::DevService> stand;
    update::Updater::Settings settings = update::Updater::standardSettings();
    std::unique_ptr<update::Updater> updater;

    // `launches` counts every attempt, refused ones too, and a test may set it back to 0.
    // `recordedStarts` counts only the starts that succeeded and is never reset, because the
    // destructor expects one quit for each.
    int launches = 0, recordedStarts = 0;
    juce::File launchedFile;
    juce::StringArray launchedSwitches;
    // Shared with the quit timer, which may fire after the test is over.
    std::shared_ptr<int> quit = std::make_shared<int> (0);

    UpdaterTest()
    {
        tmp.createDirectory();
        tmpdir.emplace ("TMPDIR", tmp.getFullPathName().toRawUTF8());
        dryRun.emplace ("OSKEL_UPDATE_DRYRUN", nullptr);
        // Pins the version that offers are compared with, so the tables below don't depend on the
        // version being built.
        settings.runningVersion = "0.1.4";
        // The lambda holds its own share of the counter and not `this`, so a late timer still has
        // something valid to count in.
        settings.quitApplication = [count = quit]
        { ++*count; };
        // Comes last because the updater is built from the settings made above.
        rebuild();
    }

    /** A new updater with `settings`, idle and starting from their state. */
    void rebuild() { updater = std::make_unique<update::Updater> (settings); }

    ~UpdaterTest() override
    {
        // Some tests destroy the updater themselves, which leaves nothing to wait for.
        if (updater != nullptr)
            waitForBackgroundWork();
        // Every quit timer of a started setup program must fire before the framework goes.
        if (recordedStarts > 0)
        {
            EXPECT_TRUE (pumpUntil ([this]
                                    { return *quit == recordedStarts; }));
        }
    }

    /** Replaces the real start with a recorder; the tests of the real start leave it alone. */
    void recordLaunches (bool succeed = true)
    {
        // Returning null stands for a start the system refused. A successful start writes the sign
        // at once, so tests using the recorder don't sit through the wait for it.
        settings.launchSetupProgram = [this, succeed] (const juce::File& file, const juce::StringArray& switches)
        {
            ++launches;
            recordedStarts += succeed ? 1 : 0;
            launchedFile = file;
            launchedSwitches = switches;
            // As a setup program that has begun says so.
            if (! succeed)
                return std::shared_ptr<platform::StartedSetup>();
            platform::setupSignFile (file).replaceWithText ("started\n");
            return std::shared_ptr<platform::StartedSetup> (std::make_shared<StillRunning>());
        };
        // Puts the recorder into use by replacing the updater. Call recordLaunches() before
        // check() or offerFromSite(), since what the old updater had fetched goes with it.
        rebuild();
    }

    /** Until the updater's threads have returned and what they posted has been handled. */
    void waitForBackgroundWork()
    {
        // The order matters: a worker posts its result before it returns, so pumping after the
        // threads are done handles everything they left behind.
        ASSERT_TRUE (pumpUntil ([this]
                                { return ! updater->isWorking(); }));
        ASSERT_TRUE (testsupport::pumpPosted());
    }

    /** The stand-in site offers a setup program of `programSize` bytes, served with `fault`,
        and the updater has read the offer. */
    void offerFromSite (int programSize, const devservice::Fault& fault)
    {
        devservice::Manifest manifest;
        manifest.programSize = programSize;
        // service() creates the site on first use, which is why `stand` can be used directly on
        // the next line. The fault applies to the setup program and not to the manifest, so the
        // check itself succeeds.
        service().setManifest (manifest);
        stand->addFault (setupPath, fault);
        check();
    }

    /** The stand-in site, answering at the default manifest address. */
    devservice::DevService& service()
    {
        // Built on first use, so tests that need no site start none. The first call also clears
        // the manifest address, to make the updater derive it from the site; an address of the
        // test's own must therefore be set afterwards.
        if (stand == nullptr)
        {
            devservice::Options options;
            // The whole temporary folder is served, which lets fileAddress() name any file in it.
            options.filesFolder = temp.folder.getFullPathName().toStdString();
            stand = std::make_unique<devservice::DevService> (options);
            EXPECT_GT (stand->start(), 0);
            site.emplace ("OSKEL_SITE", stand->baseUrl().c_str());
            manifestAddress.reset();
            manifestAddress.emplace ("OSKEL_DIRADOZ_MANIFEST", nullptr);
        }
        return *stand;
    }

    /** A file of the temporary folder as the stand-in serves it: updates come over HTTP only. */
    juce::String fileAddress (const juce::File& file)
    {
        // The path below the temporary folder is appended as it is: manifest-1.json becomes
        // /files/manifest-1.json. Blanks are not encoded, so names passed here should have none.
        return juce::String (service().baseUrl()) + "/files/" + file.getRelativePathFrom (temp.folder);
    }

    const std::string manifestPath = testsupport::updateManifestPath();
    // Must agree with the version in the site's default manifest, 0.2.0, or a fault added at this
    // path would never be met.
    static constexpr const char* setupPath = "/downloads/ruzaviz-setup-0.2.0.run";

    void useManifestAddress (const juce::String& address)
    {
        manifestAddress.reset();
        manifestAddress.emplace ("OSKEL_DIRADOZ_MANIFEST", address.toRawUTF8());
    }

    void useManifestText (const juce::String& json)
    {
        // The counter gives each manifest a name of its own, so a later one never overwrites a
        // file already offered.
        auto file = temp.file ("manifest-" + juce::String (++manifestCount) + ".json");
        ASSERT_TRUE (testsupport::writeSignedFile (file, json));
        // The argument is evaluated before the call, so if this creates the site, its clearing of
        // the address comes first and the new address stays.
        useManifestAddress (fileAddress (file));
    }

    /** A manifest offering 0.2.0 from a local file; a void digest leaves "sha256" out. */
    juce::File offer (const juce::MemoryBlock& program, const juce::var& digest)
    {
        // Shares its counter with the manifests; programs offered earlier in a test stay on disk
        // under their own numbers.
        auto source = temp.file ("served-" + juce::String (++manifestCount) + ".bin");
        EXPECT_TRUE (source.replaceWithData (program.getData(), program.getSize()));
        auto object = std::make_unique<juce::DynamicObject>();
        object->setProperty ("version", "0.2.0");
        object->setProperty ("url", fileAddress (source));
        if (! digest.isVoid())
            object->setProperty ("sha256", digest);
        // Zero announces no size, so the download isn't held to a limit and programs of any length
        // can be offered.
        object->setProperty ("size", 0);
        // Goes straight into the settings, without a fetch or a signature, so tests of the
        // download don't depend on the check. The var takes over the released object and counts
        // references to it.
        settings.offeredManifest = juce::var (object.release());
        rebuild();
        return source;
    }

    juce::File offer (const juce::MemoryBlock& program)
    {
        // Offered twice: the digest can only be computed once the file is written, so it is added
        // to the manifest in a second step.
        auto source = offer (program, juce::var());
        changeOffer ("sha256", digest::sha256OfFile (source));
        return source;
    }

    /** Offers the current manifest again with one member changed. */
    void changeOffer (const juce::Identifier& name, const juce::var& value)
    {
        // Copies of a var share one object. Without the clone, the change would also reach the
        // manifest that the present updater holds.
        auto changed = updater->offeredManifest().clone();
        changed.getDynamicObject()->setProperty (name, value);
        settings.offeredManifest = changed;
        rebuild();
    }

    void check()
    {
        // Returns once the callback has run, whatever the check found. A timeout ends only this
        // helper, so callers test isUpdateAvailable() where the offer matters.
        bool checked = false;
        updater->checkForUpdate ([&checked]
                                 { checked = true; });
        ASSERT_TRUE (pumpUntil ([&checked]
                                { return checked; }));
    }

    struct Outcome
    {
        // Counts the final reports instead of noting that one came, so a second report shows as 2.
        int calls = 0;
        bool ok = false;
        juce::String message;
        // The value of downloadProgress() at each progress call, in order of arrival.
        std::vector<double> progress;
    };

    Outcome download()
    {
        Outcome outcome;
        auto* raw = updater.get();
        // The progress callback carries no value, so it asks the updater, which outlives this
        // call.
        updater->startUpdate ([&outcome, raw]
                              { outcome.progress.push_back (raw->downloadProgress()); },
                              [&outcome] (bool ok, const juce::String& message)
                              {
                                  ++outcome.calls;
                                  outcome.ok = ok;
                                  outcome.message = message;
                              });
        EXPECT_TRUE (pumpUntil ([&outcome]
                                { return outcome.calls > 0; }));
        // Waits on after the first report, so that a second one, or a late progress call, is still
        // recorded in `outcome`.
        waitForBackgroundWork();
        return outcome;
    }

    static constexpr const char* setupName = "OSKEL AUDIO Ruzaviz Setup 0.2.0.run";

    /** The downloaded setup program in the private folder the download made; a path
        that does not exist when there is none. */
    juce::File target() const
    {
        // Takes the first folder found, and more than one would leave the choice to the
        // directory's order. Tests that download twice therefore remove the earlier folder before
        // they look.
        for (auto& folder : tmp.findChildFiles (juce::File::findDirectories, false, "OSKEL-Ruzaviz-setup-*", juce::File::FollowSymlinks::no))
            return folder.getChildFile (setupName);
        return tmp.getChildFile ("OSKEL-Ruzaviz-setup-none").getChildFile (setupName);
    }

    static juce::MemoryBlock bytes (size_t count)
    {
        juce::MemoryBlock block (count);
        // A repeatable pattern: bytes 7, 38, 69 and so on, wrapping at 256 and repeating after 256
        // bytes. It begins like no program, so a real start refuses it; tests that expect success
        // with it record their launches.
        for (size_t i = 0; i < count; ++i)
            static_cast<char*> (block.getData())[i] = (char) (i * 31 + 7);
        return block;
    }

    // Numbers the manifest and program files alike.
    int manifestCount = 0;
};

//==============================================================================
enum class Source
{
    // A manifest from the temporary folder, served under /files/ at an address set through the
    // environment; `site` uses the default address derived from the site.
    localFile,
    site
};

struct ManifestCase
{
    const char* json;
    // Whether 0.1.4, the running version, is to be offered this manifest.
    bool offered;
};

// GoogleTest prints parameters through PrintTo in its messages; without one it would show the
// bytes of the struct.
void PrintTo (const ManifestCase& c, std::ostream* os) { *os << c.json; }
void PrintTo (Source source, std::ostream* os) { *os << (source == Source::site ? "site" : "local file"); }

// Each manifest runs once per source, so 20 cases make 40 tests.
struct ManifestVersions : UpdaterTest, ::testing::WithParamInterface<std::tuple<Source, ManifestCase>>
{
};

TEST_P (ManifestVersions, OffersOnlyANumericallyNewerVersion)
{
    auto [source, c] = GetParam();
    if (source == Source::site)
    {
        // Replaces the body at the usual manifest address, so both sources give the updater the
        // same text.
        devservice::Fault fault;
        fault.replaceBody = true;
        fault.replacement = c.json;
        service().addFault (manifestPath, fault);
    }
    else
        useManifestText (c.json);

    check();
    // The manifest was fetched and kept even where nothing is offered, so a false below comes from
    // judging its content and not from a failed fetch.
    EXPECT_TRUE (updater->offeredManifest().getDynamicObject() != nullptr);
    EXPECT_EQ (updater->isUpdateAvailable(), c.offered) << c.json;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P (
    Table,
    ManifestVersions,
    ::testing::Combine (::testing::Values (Source::localFile, Source::site), ::testing::Values (
        ManifestCase { R"({"version": "0.1.4", "url": "http://127.0.0.1/s"})", false },
        ManifestCase { R"({"version": "0.1.10", "url": "http://127.0.0.1/s"})", true },
        ManifestCase { R"({"version": "0.1.4.1", "url": "http://127.0.0.1/s"})", true },
        ManifestCase { R"({"version": "0.1", "url": "http://127.0.0.1/s"})", false },
        ManifestCase { R"({"version": "1", "url": "http://127.0.0.1/s"})", true },
        ManifestCase { R"({"version": "0.1.3", "url": "http://127.0.0.1/s"})", false },
        ManifestCase { R"({"version": "0.01.5", "url": "http://127.0.0.1/s"})", true },
        ManifestCase { R"({"version": "0.1.99999999999999999999", "url": "http://127.0.0.1/s"})", true },
        ManifestCase { R"({"version": "0.2.0", "url": ""})", false },
        ManifestCase { R"({"version": "0.2.0"})", false },
        ManifestCase { R"({"url": "http://127.0.0.1/s"})", false },
        // Anything but numbers joined by dots would reach the setup program's file name.
        ManifestCase { R"({"version": "v1.0.0", "url": "http://127.0.0.1/s"})", false },
        ManifestCase { R"({"version": "1.0.0-beta", "url": "http://127.0.0.1/s"})", false },
        ManifestCase { R"({"version": "1/../../x", "url": "http://127.0.0.1/s"})", false },
        ManifestCase { R"({"version": " 1", "url": "http://127.0.0.1/s"})", false },
        ManifestCase { R"({"version": "+1", "url": "http://127.0.0.1/s"})", false },
        ManifestCase { R"({"version": "1..0", "url": "http://127.0.0.1/s"})", false },
        ManifestCase { R"({"version": "1.", "url": "http://127.0.0.1/s"})", false },
        ManifestCase { R"({"version": "\u0661", "url": "http://127.0.0.1/s"})", false },
        ManifestCase { R"({"version": 2, "url": "http://127.0.0.1/s"})", true })),
    [] (const ::testing::TestParamInfo<std::tuple<Source, ManifestCase>>& param)
    {
        // The index runs on across both sources. The JSON itself couldn't serve, since test names
        // allow only letters, digits and underscores.
        return (std::get<0> (param.param) == Source::site ? "site_" : "file_") + std::to_string (param.index);
    });
// clang-format on

TEST_F (UpdaterTest, KeepsTheLastGoodManifestWhenAFetchBringsNoObject)
{
    useManifestText (R"({"version": "0.2.0", "url": "http://127.0.0.1/s"})");
    check();
    ASSERT_TRUE (updater->isUpdateAvailable());

    // Five fetches that bring no object follow: an array, text that isn't JSON, a bare string, an
    // absent file and an empty address. Two of them carry 0.1.0, which would withdraw the offer if
    // it were taken.
    useManifestText ("[{\"version\": \"0.1.0\", \"url\": \"x\"}]");
    check();
    useManifestText ("not json");
    check();
    useManifestText ("\"0.1.0\"");
    check();
    useManifestAddress (fileAddress (temp.file ("missing.json")));
    check();
    useManifestAddress ("");
    check();

    EXPECT_EQ (updater->updateVersion(), "0.2.0");
    EXPECT_TRUE (updater->isUpdateAvailable());

    // A proper object does replace the kept one, even when it ends the offer. This shows that the
    // checks above really fetched and that their results were refused.
    useManifestText (R"({"version": "0.1.4", "url": "http://127.0.0.1/s"})");
    check();
    EXPECT_FALSE (updater->isUpdateAvailable());
}

TEST_F (UpdaterTest, FetchesTheSiteManifestUncachedAndKeepsItThroughFailedFetches)
{
    // Called for its effect: it starts the site and points the updater's default address at it.
    service();
    check();
    ASSERT_TRUE (updater->isUpdateAvailable());
    auto requests = stand->requests();
    // An assertion and not an expectation, because the two elements are indexed next.
    ASSERT_EQ (requests.size(), 2u);
    EXPECT_EQ (requests[0].path, manifestPath);
    EXPECT_EQ (requests[1].path, manifestPath + ".sig") << "the signature after the manifest, by the same rules";
    for (auto& request : requests)
    {
        // Header names ignore case, and counting them catches a header sent twice as well as one
        // left out.
        int cacheHeaders = 0;
        for (auto& [name, value] : request.headers)
            if (juce::String (name).equalsIgnoreCase ("Cache-Control"))
            {
                ++cacheHeaders;
                EXPECT_EQ (value, "no-cache");
            }
        EXPECT_EQ (cacheHeaders, 1) << request.path;
    }

    devservice::Fault notFound;
    notFound.status = 404;
    // A readable manifest in the body of a 404. Had the status been ignored, the kept version
    // would change to 0.1.0.
    notFound.body = R"({"version": "0.1.0", "url": "http://127.0.0.1/s"})";
    stand->addFault (manifestPath, notFound);
    check();
    devservice::Fault array;
    array.replaceBody = true;
    array.replacement = R"([{"version": "0.1.0", "url": "http://127.0.0.1/s"}])";
    stand->addFault (manifestPath, array);
    check();
    EXPECT_EQ (updater->updateVersion(), "0.2.0");
    EXPECT_TRUE (updater->isUpdateAvailable());

    devservice::Manifest current;
    current.version = "0.1.4";
    stand->setManifest (current);
    check();
    EXPECT_FALSE (updater->isUpdateAvailable());
    // One request for each of the four checks, the signature's path counted apart. A failed fetch
    // is thus not repeated within its check.
    EXPECT_EQ (stand->requestCount (manifestPath), 4);
}

TEST_F (UpdaterTest, TakesTheManifestAddressFromTheEnvironmentOrTheSite)
{
    site.emplace ("OSKEL_SITE", "http://127.0.0.1:9");
    useManifestAddress ("file:///nowhere/m.json");
    EXPECT_EQ (update::Updater::manifestUrl(), "file:///nowhere/m.json");
    // An empty variable counts as set and gives an empty address; it doesn't fall back to the
    // site.
    useManifestAddress ("");
    EXPECT_EQ (update::Updater::manifestUrl(), "");
    // The variable has to be absent, not empty, before the site's address is used.
    manifestAddress.reset();
    testsupport::ScopedEnv unset ("OSKEL_DIRADOZ_MANIFEST", nullptr);
    EXPECT_EQ (update::Updater::manifestUrl(), "http://127.0.0.1:9/downloads/diradoz-linux.json") << "the Linux program asks for its own";
}

/** A local file address for a file: "file://" and the path, its blanks and percent signs encoded. */
juce::String localAddress (const juce::File& file)
{
    // Percent signs go first, or the "%" of each new "%20" would be encoded again. "100%
    // local.json" becomes "100%25%20local.json".
    return "file://" + file.getFullPathName().replace ("%", "%25").replace (" ", "%20");
}

TEST_F (UpdaterTest, ALocalManifestIsReadAndMayNameALocalSetupFile)
{
    recordLaunches();
    auto program = bytes (70000);
    // The blank in the folder and the percent sign in the manifest's name make both addresses
    // depend on being decoded properly.
    auto source = temp.file ("my setups/setup 0.2.0.run");
    ASSERT_TRUE (source.getParentDirectory().createDirectory());
    ASSERT_TRUE (source.replaceWithData (program.getData(), program.getSize()));
    auto manifestFile = temp.file ("my setups/100% local.json");
    ASSERT_TRUE (testsupport::writeSignedFile (manifestFile, R"({"version": "0.2.0", "url": ")" + localAddress (source) + R"(", "sha256": ")"
                                                                 + digest::sha256OfFile (source) + R"(", "size": 70000})"));
    useManifestAddress (localAddress (manifestFile));
    check();
    ASSERT_TRUE (updater->isUpdateAvailable()) << "a local file address has no HTTP status and is used";
    EXPECT_EQ (updater->updateVersion(), "0.2.0");

    auto outcome = download();
    EXPECT_TRUE (outcome.ok) << outcome.message;
    EXPECT_EQ (outcome.message, "Installing Ruzaviz 0.2.0...");
    EXPECT_EQ (launches, 1);
    EXPECT_EQ (launchedFile, target()) << "the copy in the download's own folder is what starts";
    juce::MemoryBlock written;
    ASSERT_TRUE (target().loadFileAsData (written));
    EXPECT_EQ (written, program);
    // The setup file is copied and not moved, so the user's own file remains.
    EXPECT_TRUE (source.existsAsFile());
}

struct OddSetupFile
{
    const char* label;
    /** Makes it at the path given, from a shell. */
    const char* command;
};

void PrintTo (const OddSetupFile& f, std::ostream* os) { *os << f.label; }

struct OddLocalSetupFiles : UpdaterTest, ::testing::WithParamInterface<OddSetupFile>
{
};

// A local manifest naming a setup file that is no plain file of a sensible size: the
// download ends at once, reading nothing, and nothing starts.
TEST_P (OddLocalSetupFiles, EndTheDownloadAtOnceReadingNothing)
{
    recordLaunches();
    auto source = temp.file ("odd setup.run");
    // The path is handed over as $0 and quoted inside the command, so its blank doesn't split it
    // in two.
    ASSERT_EQ (testsupport::runProcess ({ "/bin/sh", "-c", juce::String (GetParam().command) + " \"$0\"", source.getFullPathName() }).exitCode, 0);
    auto manifestFile = temp.file ("local.json");
    // This digest matches nothing, so reading the file to its end would report damage. The message
    // expected below shows that the download ended earlier.
    ASSERT_TRUE (testsupport::writeSignedFile (manifestFile, R"({"version": "0.2.0", "url": ")" + localAddress (source)
                                                                 + R"(", "sha256": "00", "size": 70000})"));
    useManifestAddress (localAddress (manifestFile));
    check();
    // The check looks only at the manifest, so the offer stands; the setup file is first examined
    // by the download.
    ASSERT_TRUE (updater->isUpdateAvailable());
    auto outcome = download();
    EXPECT_FALSE (outcome.ok);
    // The number in brackets is the HTTP status, 0 where no reply was received.
    EXPECT_EQ (outcome.message, "Couldn't download the update (0).");
    EXPECT_EQ (launches, 0);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P (Cases, OddLocalSetupFiles, ::testing::Values (
    OddSetupFile { "fifo", "mkfifo" },
    OddSetupFile { "linkToDevZero", "ln -s /dev/zero" },
    OddSetupFile { "folder", "mkdir" },
    OddSetupFile { "twoGigabytesSparse", "truncate -s 2G" }),
    [] (const auto& param) { return std::string (param.param.label); });
// clang-format on

TEST_F (UpdaterTest, AManifestFromTheNetworkNeverNamesALocalFile)
{
    recordLaunches();
    auto source = temp.file ("setup.run");
    ASSERT_TRUE (source.replaceWithText ("#!/bin/sh\n"));
    // The file exists and its digest is right, which leaves the local address in a manifest
    // fetched over HTTP as the only ground for refusal.
    useManifestText (R"({"version": "0.2.0", "url": ")" + localAddress (source) + R"(", "sha256": ")" + digest::sha256OfFile (source) + "\"}");
    check();
    ASSERT_TRUE (updater->isUpdateAvailable());
    auto outcome = download();
    EXPECT_FALSE (outcome.ok);
    EXPECT_EQ (outcome.message, "Couldn't download the update (0).");
    EXPECT_EQ (launches, 0);
    EXPECT_FALSE (target().exists());
}

TEST_F (UpdaterTest, ACheckEndingAfterTheUpdaterIsGoneCallsNothing)
{
    useManifestText (R"({"version": "0.2.0", "url": "http://127.0.0.1/s"})");
    bool checked = false;
    updater->checkForUpdate ([&checked]
                             { checked = true; });
    // The message loop hasn't run since the check began, so a result can at most be waiting in the
    // queue. Pumping it then must not reach the callback of an updater that is gone.
    updater.reset();
    ASSERT_TRUE (testsupport::pumpPosted());
    EXPECT_FALSE (checked);
}

//==============================================================================
TEST_F (UpdaterTest, StartsTheVerifiedSetupProgramWithTheSilentSwitchesThenQuits)
{
    recordLaunches();
    auto program = bytes (100000);
    offer (program);
    // Starts as true so that the expectation below holds only if the callback ran and saw no quit
    // yet.
    bool quitBeforeDone = true;
    auto outcome = Outcome();
    // Done here and not through download(), because the quit counter has to be read at the very
    // moment of the report.
    updater->startUpdate ([] {}, [&] (bool ok, const juce::String& message)
                          {
                              ++outcome.calls;
                              outcome.ok = ok;
                              outcome.message = message;
                              quitBeforeDone = *quit > 0; });
    ASSERT_TRUE (pumpUntil ([&]
                            { return outcome.calls > 0; }));

    EXPECT_TRUE (outcome.ok) << outcome.message;
    EXPECT_EQ (outcome.message, "Installing Ruzaviz 0.2.0...");
    EXPECT_EQ (launches, 1);
    EXPECT_EQ (launchedFile, target());
    // Both the order and the spelling of the switches are fixed here.
    EXPECT_EQ (launchedSwitches.joinIntoString ("|"), "/SILENT|/SUPPRESSMSGBOXES|/NORESTART|/CLOSEAPPLICATIONS|/RELAUNCH");
    EXPECT_FALSE (quitBeforeDone);
    EXPECT_TRUE (pumpUntil ([this]
                            { return *quit > 0; }));
    // -1 means that no download is running.
    EXPECT_EQ (updater->downloadProgress(), -1.0);
    EXPECT_TRUE (updater->lastError().isEmpty());

    juce::MemoryBlock written;
    ASSERT_TRUE (target().loadFileAsData (written));
    EXPECT_EQ (written, program);
}

TEST_F (UpdaterTest, MatchesAnUpperCaseDigestAndNeverWritesThroughWhatWasPlantedAtTheName)
{
    recordLaunches();
    // Another user's link to a file of ours, and a file anyone may write, at the name
    // the program has in the shared temporary folder.
    auto ours = temp.file ("home/.profile");
    // Also creates the parent folder, which the write on the next line needs.
    ours.create();
    ours.replaceWithText ("precious");
    ASSERT_TRUE (platform::setPermissionBits (ours, 0644));
    // First round: a link at the name. Second round: a file that anyone may write.
    for (bool link : { true, false })
    {
        // Deletes the link itself in the second round and not the file it names, whose text is
        // checked again below.
        tmp.getChildFile (setupName).deleteFile();
        if (link)
        {
            ASSERT_TRUE (platform::createSymbolicLink (tmp.getChildFile (setupName), ours.getFullPathName()));
        }
        else
        {
            ASSERT_TRUE (tmp.getChildFile (setupName).replaceWithText ("planted"));
            ASSERT_TRUE (platform::setPermissionBits (tmp.getChildFile (setupName), 0666));
        }
        // Removes the previous round's folder, or target() might find that one.
        for (auto& old : tmp.findChildFiles (juce::File::findDirectories, false, "OSKEL-Ruzaviz-setup-*"))
            old.deleteRecursively();
        launches = 0;
        auto source = offer (bytes (1000));
        // The same digest in capitals, to show that case makes no difference to the comparison.
        changeOffer ("sha256", digest::sha256OfFile (source).toUpperCase());

        auto outcome = download();
        EXPECT_TRUE (outcome.ok) << outcome.message;
        EXPECT_EQ (launches, 1);
        EXPECT_EQ (launchedFile, target());
        EXPECT_EQ (digest::sha256OfFile (target()), digest::sha256OfFile (source));
        // The private folder, open to its owner only, keeps other users from replacing the program
        // between the check and the start.
        EXPECT_EQ (platform::permissionBits (target().getParentDirectory()), 0700);
        EXPECT_EQ (ours.loadFileAsString(), "precious");
        EXPECT_EQ (platform::permissionBits (ours), 0644);
        if (! link)
        {
            EXPECT_EQ (tmp.getChildFile (setupName).loadFileAsString(), "planted");
        }
    }
}

struct FailureCase
{
    const char* name;
    const char* message;
    // Whether target() must be gone afterwards. False where no folder could be made, and where the
    // start was refused, since the checked program may then remain.
    bool fileDeleted;
};

void PrintTo (const FailureCase& c, std::ostream* os) { *os << c.name; }

struct DownloadFailures : UpdaterTest, ::testing::WithParamInterface<FailureCase>
{
};

TEST_P (DownloadFailures, ReportOnceKeepTheErrorAndStartNothing)
{
    // The names select the set-up below. A name that no branch knows falls through to a good
    // offer, so rename a case in both places.
    const juce::String name (GetParam().name);
    recordLaunches (name != "launch refused");
    auto program = bytes (70000);
    if (name == "unreachable")
    {
        offer (program);
        // Nothing is expected to listen on port 1, so the connection fails and no status arrives.
        changeOffer ("url", "http://127.0.0.1:1/setup.run");
    }
    else if (name == "missing source")
    {
        auto source = offer (program);
        // Deleted after its digest was taken: the site is reachable but answers 404.
        source.deleteFile();
    }
    else if (name == "target unwritable")
    {
        // No folder can be made in a temporary folder that is a file.
        offer (program);
        // The variable is changed only after offer(), so just the download meets the unusable
        // temporary folder.
        tmpdir.reset();
        tmpdir.emplace ("TMPDIR", temp.file ("a-file").getFullPathName().toRawUTF8());
        ASSERT_TRUE (temp.file ("a-file").replaceWithText ("x"));
    }
    else if (name == "digest differs")
        offer (program, juce::String::repeatedString ("0", 64));
    else if (name == "no digest" || name == "empty digest")
        offer (program, name == "no digest" ? juce::var() : juce::var (""));
    else
        offer (program);

    auto outcome = download();
    EXPECT_EQ (outcome.calls, 1);
    EXPECT_FALSE (outcome.ok);
    EXPECT_EQ (outcome.message, GetParam().message);
    EXPECT_EQ (updater->lastError(), GetParam().message);
    EXPECT_EQ (updater->downloadProgress(), -1.0);
    // A refused start was still attempted once; in the other cases the failure comes before any
    // start.
    EXPECT_EQ (launches, name == "launch refused" ? 1 : 0);
    if (GetParam().fileDeleted)
    {
        EXPECT_FALSE (target().exists());
    }
    // A zero quit count means something only after the time in which a quit would have come.
    ASSERT_TRUE (testsupport::pumpPastTimers (quitAfterAStartMs));
    EXPECT_EQ (*quit, 0);
}

INSTANTIATE_TEST_SUITE_P (
    Table,
    DownloadFailures,
    ::testing::Values (
        FailureCase { "unreachable", "Couldn't download the update (0).", true },
        FailureCase { "missing source", "Couldn't download the update (404).", true },
        FailureCase { "target unwritable", "Couldn't write the update file.", false },
        FailureCase { "digest differs", "The update file was damaged. Try again.", true },
        FailureCase { "no digest", "The update couldn't be verified, so it wasn't installed.", true },
        FailureCase { "empty digest", "The update couldn't be verified, so it wasn't installed.", true },
        FailureCase { "launch refused", "Couldn't start the installer.", false }),
    [] (const ::testing::TestParamInfo<FailureCase>& param)
    {
        // Test names can't contain blanks.
        return juce::String (param.param.name).replaceCharacter (' ', '_').toStdString();
    });

TEST_F (UpdaterTest, DryRunDownloadsAndChecksButStartsNothing)
{
    recordLaunches();
    // Set for this test alone, over the fixture's own setting of the same variable.
    testsupport::ScopedEnv set ("OSKEL_UPDATE_DRYRUN", "yes");
    auto downloads = [this]
    { return tmp.findChildFiles (juce::File::findDirectories, false, "OSKEL-Ruzaviz-setup-*").size(); };

    // The digest is still required in a dry run, and nothing is left of a refused download.
    offer (bytes (5000), juce::var());
    // The refused download must also take its folder with it, which the count after it shows.
    auto outcome = download();
    EXPECT_FALSE (outcome.ok);
    EXPECT_EQ (downloads(), 0);

    offer (bytes (5000));
    outcome = download();
    EXPECT_TRUE (outcome.ok);
    // The message names the full path, so the file has to stay there for the user to find.
    EXPECT_EQ (outcome.message, "dry run: " + target().getFullPathName());
    EXPECT_TRUE (target().existsAsFile());
    EXPECT_EQ (launches, 0);
    EXPECT_EQ (downloads(), 1);

    ASSERT_TRUE (testsupport::pumpPastTimers (quitAfterAStartMs));
    EXPECT_EQ (*quit, 0);

    // The checked program stays where the status line names it, after the updater has
    // gone too, until the window's next start clears what earlier runs left.
    const auto program = target();
    updater.reset();
    EXPECT_TRUE (program.existsAsFile());
    EXPECT_EQ (downloads(), 1);
    update::Updater::removeLeftoverDownloads();
    EXPECT_EQ (downloads(), 0);
}

TEST_F (UpdaterTest, TheWindowsStartClearsOnlyThisUsersLeftDownloads)
{
    auto ours = tmp.getChildFile ("OSKEL-Ruzaviz-setup-abc123");
    // Named like the folder of an earlier download and owned by this user, so the clean-up should
    // take it.
    ASSERT_TRUE (ours.getChildFile (setupName).create().wasOk() && ours.getChildFile (setupName).replaceWithText ("x"));
    auto theirs = tmp.getChildFile ("OSKEL-Ruzaviz-setup-def456");
    ASSERT_TRUE (theirs.getChildFile (setupName).create().wasOk() && theirs.getChildFile (setupName).replaceWithText ("y"));
    // Only root can give a folder away. Run as root, the call succeeds and the folder must stay;
    // run as an ordinary user it fails, the folder is still ours, and it is removed with the other
    // one.
    ASSERT_EQ (::chown (theirs.getFullPathName().toRawUTF8(), 12345, (gid_t) -1), ::geteuid() == 0 ? 0 : -1);
    auto kept = temp.file ("kept");
    ASSERT_TRUE (kept.getChildFile ("file").create().wasOk() && kept.getChildFile ("file").replaceWithText ("z"));
    // The link's name fits the pattern too, so only the refusal to follow links protects the
    // folder it points to.
    ASSERT_TRUE (platform::createSymbolicLink (tmp.getChildFile ("OSKEL-Ruzaviz-setup-link"), kept.getFullPathName()));

    update::Updater::removeLeftoverDownloads();
    EXPECT_FALSE (ours.exists());
    EXPECT_EQ (theirs.exists(), ::geteuid() == 0) << "another user's folder is theirs";
    EXPECT_TRUE (kept.getChildFile ("file").existsAsFile()) << "a link is never followed";
}

TEST_F (UpdaterTest, ReportsProgressPerBlockAndNeverShowsCompletion)
{
    recordLaunches();
    // 262044 bytes make three blocks of 65536 and one of 65436, hence four progress calls: about
    // 0.25, 0.50, 0.75, and a last one of 1.0 that is held at 0.99.
    offer (bytes (4 * 65536 - 100));
    auto outcome = download();
    ASSERT_TRUE (outcome.ok) << outcome.message;
    ASSERT_EQ (outcome.progress.size(), 4u);
    EXPECT_NEAR (outcome.progress[0], 65536.0 / (4 * 65536 - 100), 1e-9);
    EXPECT_TRUE (std::is_sorted (outcome.progress.begin(), outcome.progress.end()));
    EXPECT_EQ (outcome.progress.back(), 0.99);
}

TEST_F (UpdaterTest, AReplyWithoutALengthShowsProgressAgainstTheManifestSizeOrNone)
{
    recordLaunches();
    devservice::Manifest manifest;
    manifest.programSize = 200000;
    // Makes the manifest announce `size` in place of the program's real length; 0 announces none.
    manifest.overrideSize = true;
    manifest.size = 0;
    service().setManifest (manifest);
    devservice::Fault noLength;
    noLength.noLength = true;
    // Given for two requests, since both downloads in this test must lack a length.
    stand->addFault (setupPath, noLength, 2);
    check();

    auto outcome = download();
    EXPECT_TRUE (outcome.ok) << outcome.message;
    // With neither a length nor an announced size there is no total to divide by, so progress
    // isn't reported at all.
    EXPECT_TRUE (outcome.progress.empty());
    // Clears the first download, so that the last check of target() can only see the second.
    target().getParentDirectory().deleteRecursively();

    // More bytes than the manifest announced are not the program it announced: the download
    // stops there, and its file goes with it.
    manifest.size = 100000;
    stand->setManifest (manifest);
    check();
    outcome = download();
    EXPECT_FALSE (outcome.ok);
    EXPECT_EQ (outcome.message, "The update file was damaged. Try again.");
    ASSERT_FALSE (outcome.progress.empty());
    EXPECT_LE (outcome.progress.back(), 0.99);
    EXPECT_TRUE (std::is_sorted (outcome.progress.begin(), outcome.progress.end()));
    EXPECT_FALSE (target().exists());
}

TEST_F (UpdaterTest, DownloadsFromTheSiteThroughRedirectsAndStartsItsSetupProgram)
{
    auto log = temp.file ("setup.log");
    // The site's setup program writes its arguments to this file. Launches aren't recorded here,
    // so it is really started.
    testsupport::ScopedEnv setupLog ("OSKEL_DEV_SETUP_LOG", log.getFullPathName().toRawUTF8());
    devservice::Fault redirect;
    redirect.redirects = 2;
    offerFromSite (300000, redirect);

    auto outcome = download();
    ASSERT_TRUE (outcome.ok) << outcome.message;
    EXPECT_EQ (outcome.message, "Installing Ruzaviz 0.2.0...");
    ASSERT_FALSE (outcome.progress.empty());
    EXPECT_EQ (outcome.progress.back(), 0.99);
    EXPECT_EQ (digest::sha256OfFile (target()), juce::String (stand->setupProgramSha256()));
    // Waits for the line break that ends the entry; the file may exist before its line is
    // complete.
    ASSERT_TRUE (pumpUntil ([&log]
                            { return log.loadFileAsString().endsWithChar ('\n'); }));
    EXPECT_EQ (log.loadFileAsString().trim(), "setup /SILENT /SUPPRESSMSGBOXES /NORESTART /CLOSEAPPLICATIONS /RELAUNCH");
    EXPECT_TRUE (pumpUntil ([this]
                            { return *quit > 0; }));
}

struct SiteFailureCase
{
    const char* name;
    // A status of 0 leaves the reply's status alone, and -1 below leaves the body uncut.
    int status, redirects;
    juce::int64 cutAfterBytes;
    const char* message;
};

void PrintTo (const SiteFailureCase& c, std::ostream* os) { *os << c.name; }

struct SiteDownloadFailures : UpdaterTest, ::testing::WithParamInterface<SiteFailureCase>
{
};

TEST_P (SiteDownloadFailures, ReportTheSitesAnswer)
{
    recordLaunches();
    devservice::Fault fault;
    fault.status = GetParam().status;
    fault.redirects = GetParam().redirects;
    fault.cutAfterBytes = GetParam().cutAfterBytes;
    offerFromSite (200000, fault);
    // The same again for the one fresh request a cut without a validator gets.
    stand->addFault (setupPath, fault);

    auto outcome = download();
    EXPECT_FALSE (outcome.ok);
    EXPECT_EQ (outcome.message, GetParam().message);
    // The error kept for later display has the same words as the report.
    EXPECT_EQ (updater->lastError(), GetParam().message);
    EXPECT_EQ (launches, 0);
}

INSTANTIATE_TEST_SUITE_P (
    Table,
    SiteDownloadFailures,
    ::testing::Values (SiteFailureCase { "not found", 404, 0, -1, "Couldn't download the update (404)." },
                       SiteFailureCase { "error after redirects", 500, 2, -1, "Couldn't download the update (500)." },
                       SiteFailureCase { "cut body", 0, 0, 70000, "The update file was damaged. Try again." },
                       SiteFailureCase { "busy", 503, 0, -1, "Couldn't download the update (503). The service is busy. Try again in a few minutes." }),
    [] (const ::testing::TestParamInfo<SiteFailureCase>& param)
    {
        return juce::String (param.param.name).replaceCharacter (' ', '_').toStdString();
    });

TEST_F (UpdaterTest, AnUpdaterDestroyedMidDownloadHearsNothingStartsNothingAndLeavesNoFile)
{
    recordLaunches();
    devservice::Fault stall;
    // One full block arrives and then nothing more, so progress is reported but the download can't
    // finish by itself.
    stall.stallAfterBytes = 65536;
    offerFromSite (150000, stall);
    ASSERT_TRUE (updater->isUpdateAvailable());

    bool heard = false;
    int progressCalls = 0;
    updater->startUpdate ([&progressCalls]
                          { ++progressCalls; },
                          [&heard] (bool, const juce::String&)
                          { heard = true; });
    // Ensures that the transfer is under way and its file begun before the updater is destroyed.
    ASSERT_TRUE (pumpUntil ([&progressCalls]
                            { return progressCalls > 0; }));

    // The stalled transfer is stopped and its thread joined by the destructor itself.
    updater.reset();
    const auto progressWhenDestroyed = progressCalls;
    // Checked before the message loop runs again: the file is removed by the time the destructor
    // returns, not by a later message.
    EXPECT_FALSE (target().exists());
    ASSERT_TRUE (testsupport::pumpPosted());

    EXPECT_FALSE (heard);
    // A progress call already queued by the worker must be dropped as well, so the count stays
    // where it stood.
    EXPECT_EQ (progressCalls, progressWhenDestroyed);
    EXPECT_EQ (launches, 0);
    EXPECT_EQ (*quit, 0);
}

// The card's Cancel: the stalled download ends at once without a join on the message
// thread, reports "Cancelled." once, leaves no file and no recorded failure, and the
// offer stands for the next try.
TEST_F (UpdaterTest, ACancelledDownloadReportsOnceLeavesNoFileAndKeepsTheOffer)
{
    recordLaunches();
    devservice::Fault stall;
    stall.stallAfterBytes = 65536;
    offerFromSite (150000, stall);
    ASSERT_TRUE (updater->isUpdateAvailable());
    // Must leave nothing behind that would cancel the download started next.
    updater->cancelUpdate(); // nothing runs yet

    int progressCalls = 0, done = 0;
    bool succeeded = true;
    juce::String text;
    updater->startUpdate ([&progressCalls]
                          { ++progressCalls; },
                          [&] (bool ok, const juce::String& message)
                          {
                              ++done;
                              succeeded = ok;
                              text = message;
                          });
    ASSERT_TRUE (pumpUntil ([&progressCalls]
                            { return progressCalls > 0; }));

    const auto asked = juce::Time::getMillisecondCounterHiRes();
    // Asked twice, as by two quick clicks; the count of reports below must still be 1.
    updater->cancelUpdate();
    updater->cancelUpdate();
    // The stall holds until the stand-in stops, so a Cancel that joined the worker would
    // never come back within this bound, however loaded the machine.
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - asked, 10000.0) << "the Cancel waited for the worker";
    ASSERT_TRUE (pumpUntil ([&done]
                            { return done > 0; }));
    waitForBackgroundWork();
    EXPECT_EQ (done, 1);
    EXPECT_FALSE (succeeded);
    EXPECT_EQ (text, "Cancelled.");
    EXPECT_FALSE (updater->isDownloading());
    // A cancel by the user isn't a failure, so no error is kept.
    EXPECT_TRUE (updater->lastError().isEmpty());
    EXPECT_TRUE (updater->isUpdateAvailable());
    EXPECT_TRUE (tmp.findChildFiles (juce::File::findDirectories, false, "OSKEL-Ruzaviz-setup-*").isEmpty());
    EXPECT_EQ (launches, 0);
}

// A Cancel that comes after the worker has read and checked the program, while its result
// waits for the message thread, still cancels: nothing is started and nothing is kept.
TEST_F (UpdaterTest, ACancelBeforeTheCheckedProgramIsHandedOverStartsNothing)
{
    recordLaunches();
    offer (bytes (200000));
    int done = 0;
    bool succeeded = true;
    juce::String text;
    // An empty progress callback is allowed.
    updater->startUpdate ({}, [&] (bool ok, const juce::String& message)
                          {
                              ++done;
                              succeeded = ok;
                              text = message; });
    // The local file is read, checked and its result posted; the message loop has not run.
    ASSERT_TRUE (testsupport::waitFor ([this]
                                       { return ! updater->isWorking(); }));
    updater->cancelUpdate();
    ASSERT_TRUE (pumpUntil ([&done]
                            { return done > 0; }));
    waitForBackgroundWork();
    EXPECT_EQ (done, 1);
    EXPECT_FALSE (succeeded);
    EXPECT_EQ (text, "Cancelled.");
    EXPECT_EQ (launches, 0);
    EXPECT_EQ (*quit, 0);
    EXPECT_TRUE (updater->lastError().isEmpty());
    EXPECT_TRUE (tmp.findChildFiles (juce::File::findDirectories, false, "OSKEL-Ruzaviz-setup-*").isEmpty());
}

TEST_F (UpdaterTest, RefusesAStartWhileDownloadingOrWithoutAnOffer)
{
    recordLaunches();
    int calls = 0;
    // Without an offer the call is refused silently: its callback isn't called, as the final count
    // of 1 shows.
    updater->startUpdate ({}, [&calls] (bool, const juce::String&)
                          { ++calls; });
    EXPECT_EQ (updater->downloadProgress(), -1.0);

    // Has to be set before offer(), which builds the updater that starts out with this old error.
    settings.lastError = "Update failed before";
    offer (bytes (200000));
    updater->startUpdate ({}, [&calls] (bool, const juce::String&)
                          { ++calls; });
    // Already 0 when startUpdate() returns, and the old error is cleared at the same moment,
    // before the message loop runs.
    EXPECT_EQ (updater->downloadProgress(), 0.0);
    EXPECT_TRUE (updater->lastError().isEmpty());
    // Adds 100 so that a report from the refused second start couldn't be mistaken for the first
    // one's.
    updater->startUpdate ({}, [&calls] (bool, const juce::String&)
                          { calls += 100; });

    ASSERT_TRUE (pumpUntil ([&calls]
                            { return calls > 0; }));
    waitForBackgroundWork();
    EXPECT_EQ (calls, 1);
    EXPECT_EQ (launches, 1);
}

TEST_F (UpdaterTest, RunsTheRealSetupProgramWithItsSwitchesAsSeparateArguments)
{
    auto record = temp.file ("arguments.txt");
    // Prints its own path and each argument on a line of its own, so an argument split or joined
    // on the way would show. The record is written under another name and then renamed, so it
    // appears only when complete.
    auto script = "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + record.getFullPathName() + ".part'\nmv '"
                  + record.getFullPathName() + ".part' '" + record.getFullPathName() + "'\necho started > \"$OSKEL_SETUP_SIGN\"\n";
    juce::MemoryBlock program (script.toRawUTF8(), script.getNumBytesAsUTF8());
    offer (program);

    auto outcome = download();
    ASSERT_TRUE (outcome.ok) << outcome.message;
    ASSERT_TRUE (pumpUntil ([&record]
                            { return record.existsAsFile(); }));
    juce::StringArray lines;
    lines.addLines (record.loadFileAsString().trimEnd());
    // The first line is $0, the program's path; the five switches follow.
    EXPECT_EQ (lines.joinIntoString ("|"), target().getFullPathName() + "|/SILENT|/SUPPRESSMSGBOXES|/NORESTART|/CLOSEAPPLICATIONS|/RELAUNCH");

    struct stat info
    {
    };
    ASSERT_EQ (::stat (target().getFullPathName().toRawUTF8(), &info), 0);
    // Readable, writable and runnable by the owner, with nothing for anyone else.
    EXPECT_EQ (info.st_mode & 0777, 0700u);
    EXPECT_TRUE (pumpUntil ([this]
                            { return *quit > 0; }));
}

struct SignCase
{
    const char* label;
    /** What the setup program does after its first line ("#!/bin/sh"); $S is its sign. */
    const char* script;
    // True for a line "started", and without a usable sign for a program that ends with 0 or still
    // runs when the wait is over. False for any other complete line, for a plain file too large to
    // be a sign, and for a failing exit without "started". A failing exit after "started" still
    // counts as begun.
    bool began;
};

void PrintTo (const SignCase& c, std::ostream* os) { *os << c.script; }

struct SetupSigns : UpdaterTest, ::testing::WithParamInterface<SignCase>
{
};

// A real program started as the app starts it, with the wait cut to 1.5 s: what it writes
// to its sign, or how it ends, decides whether the app quits for it.
TEST_P (SetupSigns, DecideWhetherTheAppQuitsForTheSetupProgram)
{
    // Its output elsewhere: one that runs on must not hold the test's output open.
    const juce::String script = juce::String ("#!/bin/sh\nexec > /dev/null 2>&1\nS=\"$OSKEL_SETUP_SIGN\"\n") + GetParam().script + "\n";
    // Set before offer(), which builds the updater with it.
    settings.setupSignTimeoutMs = 1500;
    offer (juce::MemoryBlock (script.toRawUTF8(), script.getNumBytesAsUTF8()));
    const auto started = juce::Time::getMillisecondCounter();
    auto outcome = download();
    ASSERT_EQ (outcome.calls, 1);
    // Far above the 1.5 s wait but well below the 30 s that one script sleeps, so waiting for the
    // program's end would be noticed.
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 6000u) << "the wait held on";
    EXPECT_EQ (updater->downloadProgress(), -1.0);
    if (GetParam().began)
    {
        EXPECT_TRUE (outcome.ok) << outcome.message;
        EXPECT_EQ (outcome.message, "Installing Ruzaviz 0.2.0...");
        EXPECT_TRUE (updater->lastError().isEmpty());
        EXPECT_TRUE (pumpUntil ([this]
                                { return *quit > 0; }));
    }
    else
    {
        EXPECT_FALSE (outcome.ok);
        EXPECT_EQ (outcome.message, "Couldn't start the installer.");
        EXPECT_EQ (updater->lastError(), "Couldn't start the installer.");
        ASSERT_TRUE (testsupport::pumpPastTimers (quitAfterAStartMs));
        EXPECT_EQ (*quit, 0) << "the application stays";
    }
    // Whatever the sign held, the log has one short line of it.
    for (auto& line : juce::StringArray::fromLines (core::SupportLog::file().loadFileAsString()))
        if (line.contains ("setup program"))
        {
            // One script writes 300000 characters to its sign; only a short part of such a text
            // may reach the log.
            EXPECT_LT (line.length(), 300) << line.substring (0, 300);
        }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P (Cases, SetupSigns, ::testing::Values (
    SignCase { "signsStarted", "echo started > \"$S\"; sleep 3", true },
    SignCase { "signsStartedTheWindowsWay", "printf 'started\\r\\n' > \"$S\"; sleep 3", true },
    SignCase { "neverSignsAndEndsWell", "exit 0", true },
    SignCase { "neverSignsAndRunsOn", "sleep 30", true },
    SignCase { "signsAfterTheWait", "sleep 2.5; echo started > \"$S\"", true },
    SignCase { "signsInTwoPieces", "printf sta > \"$S\"; sleep 1; printf 'rted\\n' >> \"$S\"; sleep 3", true },
    SignCase { "signsThenFails", "echo started > \"$S\"; exit 1", true },
    SignCase { "failsAtOnce", "exit 1", false },
    SignCase { "writesHalfALineThenFails", "printf sta > \"$S\"; exit 3", false },
    SignCase { "givesAReason", "echo 'failed: cannot write to /opt' > \"$S\"; sleep 3", false },
    SignCase { "givesAnEmptyLine", "echo > \"$S\"; sleep 3", false },
    SignCase { "givesAReasonPastTheCap", "head -c 300000 /dev/zero | tr '\\0' x > \"$S\"; sleep 3", false },
    SignCase { "linksTheSignToDevZero", "ln -s /dev/zero \"$S\"; exit 0", true },
    SignCase { "linksTheSignToDevZeroAndFails", "ln -s /dev/zero \"$S\"; exit 1", false },
    SignCase { "makesTheSignAFifo", "mkfifo \"$S\"; sleep 3", true },
    SignCase { "makesTheSignAFolder", "mkdir \"$S\"; exit 0", true },
    SignCase { "makesTheSignTwoGigabytes", "truncate -s 2G \"$S\"; sleep 3", false }),
    [] (const auto& param) { return std::string (param.param.label); });
// clang-format on

// Once the checked program has started, the download is over: the card's Cancel goes
// while its sign is awaited, and a cancel then changes nothing.
TEST_F (UpdaterTest, NothingCanBeCancelledWhileTheStartedProgramIsAwaited)
{
    // Gives no sign and outlasts the wait of 1.5 s. That leaves time to look at the card, after
    // which the program counts as started.
    const juce::String script = "#!/bin/sh\nexec > /dev/null 2>&1\nsleep 3\n";
    settings.setupSignTimeoutMs = 1500;
    offer (juce::MemoryBlock (script.toRawUTF8(), script.getNumBytesAsUTF8()));
    auto outcome = Outcome();
    updater->startUpdate ([] {}, [&] (bool ok, const juce::String& message)
                          {
                              ++outcome.calls;
                              outcome.ok = ok;
                              outcome.message = message; });
    // Holds as soon as startUpdate() returns, before a message has been handled.
    EXPECT_TRUE (updater->canCancel()) << "while the download runs";
    // The last chunk's progress is held at 0.99 too, before the download is handled: the
    // wait is for the setup program's start, which alone ends what a Cancel may do.
    ASSERT_TRUE (pumpUntil ([this]
                            { return updater->isDownloading() && ! updater->canCancel(); }));
    EXPECT_EQ (updater->downloadProgress(), 0.99);
    update::UpdateCard card;
    card.setUpdater (updater.get());
    int cancels = 0;
    card.onCancel = [&cancels]
    { ++cancels; };
    EXPECT_EQ (card.getAccessibleTitle(), "Downloading update...");
    // Return would press the card's Cancel if it were there; the count must stay 0.
    card.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_EQ (cancels, 0);
    updater->cancelUpdate();
    ASSERT_TRUE (pumpUntil ([&]
                            { return outcome.calls > 0; }));
    EXPECT_EQ (outcome.calls, 1);
    // The late cancel is ignored, and the report is the usual success and not "Cancelled.".
    EXPECT_TRUE (outcome.ok) << outcome.message;
    EXPECT_TRUE (pumpUntil ([this]
                            { return *quit > 0; }));
}

struct NotAProgram
{
    const char* label;
    // A std::string with a given length, because one head contains a zero byte that would end a C
    // string early.
    std::string head;
    // Length of the whole file. With 1, the single "#" is all there is, half of the "#!" that
    // begins a script.
    size_t size;
};

class NotAProgramHere : public UpdaterTest, public ::testing::WithParamInterface<NotAProgram>
{
};

TEST_P (NotAProgramHere, IsNeverMadeRunnableNorStarted)
{
    auto program = bytes (GetParam().size);
    // Overwrites the start of the pattern and leaves the length as it was.
    program.copyFrom (GetParam().head.data(), 0, GetParam().head.size());
    // The digest is right and launches aren't recorded, so the refusal comes from the real start
    // looking at the file's first bytes.
    offer (program);
    auto outcome = download();
    EXPECT_FALSE (outcome.ok);
    EXPECT_EQ (outcome.message, "Couldn't start the installer.");
    EXPECT_EQ (updater->lastError(), "Couldn't start the installer.");
    struct stat info
    {
    };
    ASSERT_EQ (::stat (target().getFullPathName().toRawUTF8(), &info), 0);
    // Tests the run bits of owner, group and others together; the file itself stays in the
    // download's folder.
    EXPECT_EQ (info.st_mode & 0111, 0u) << "a file that is not a program here is left as downloaded";
}

// A Windows setup program is what a manifest meant for the other system names; on a
// machine that hands such files to an emulator it would otherwise run.
// clang-format off
INSTANTIATE_TEST_SUITE_P (Cases, NotAProgramHere, ::testing::Values (
    NotAProgram { "windowsProgram", std::string ("MZ\x90\0\x03\0", 6), 3000 },
    NotAProgram { "zipArchive", std::string ("PK\x03\x04", 4), 3000 },
    NotAProgram { "otherBytes", std::string ("\x07\x26", 2), 3000 },
    NotAProgram { "halfAScriptLine", std::string ("#", 1), 1 }),
    [] (const auto& param) { return std::string (param.param.label); });
// clang-format on
} // namespace
