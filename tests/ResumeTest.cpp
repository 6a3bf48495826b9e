/*
 * Drives install::PackageDownload, and the app's own update download, against a local DevService
 * that cuts, stalls, slows down or falsifies its replies. Faults are queued before the download
 * starts, and each request takes the next one. Afterwards the tests compare the error text, the
 * number of requests and the bytes sent by the service, which together show whether a download was
 * continued, started over or given up. The fixture keeps downloads, log and served packages in
 * separate places of one temporary folder, so that a file left behind can be counted.
 */
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

#include "core/SupportLog.h"
#include "digest/FileDigest.h"
#include "install/PackageDownload.h"
#include "products/Product.h"
#include "support/TestSupport.h"
#include "support/UpdateRun.h"
#include "text/JsonText.h"
#include "tools/dev-service/DevService.h"

using testsupport::ScopedEnv;
using testsupport::TempFolder;

namespace
{
// 1,048,576 bytes, given to every product in SetUp; the byte counts expected in the tables build
// on it.
constexpr std::int64_t packageBytes = 1 << 20;
// Shared by both services in ResumeTable, because the credential is made by one and may be
// presented to the other.
const char* const signingKey = "resume-test-key";
// Short pauses: the rows are about what each reply gets, not about waiting.
const std::vector<int> quickBackoff { 5, 5, 5, 5, 5 };

devservice::Fault cutAt (std::int64_t bytes)
{
    devservice::Fault f;
    f.cutAfterBytes = bytes;
    return f;
}

// Takes the fault by value, so a row can also start from one that is already filled in and change
// a copy.
devservice::Fault with (std::function<void (devservice::Fault&)> change, devservice::Fault f = {})
{
    change (f);
    return f;
}

/** The stand-in serving ranges as a real server does, its packages built aside, and a
    temporary folder of the test's own for the downloads. */
class ResumeFixture : public ::testing::Test
{
protected:
    // Has to stay the first member: the environment values and the service's options below are
    // built from its paths.
    TempFolder temp;
    // Sends temporary files to a folder that holds nothing else, which is what makes leftovers()
    // meaningful.
    ScopedEnv tmpdir { "TMPDIR", temp.file ("tmp").getFullPathName().toRawUTF8() };
    ScopedEnv state { "XDG_STATE_HOME", temp.file ("state").getFullPathName().toRawUTF8() };
    devservice::DevService service { options() };
    juce::var credential;
    std::string packageFile, packageDigest;

    devservice::Options options()
    {
        devservice::Options o;
        // Kept out of the "tmp" folder, or the service's own packages would be counted as
        // leftovers.
        o.packageFolder = temp.file ("service").getFullPathName().toStdString();
        o.signingKey = signingKey;
        o.ranges = true;
        return o;
    }

    // The order matters: the sizes have to be set before packageFor builds the package, since its
    // digest is what the downloaded file is compared with.
    void SetUp() override
    {
        temp.file ("tmp").createDirectory();
        auto products = service.products();
        for (auto& p : products)
            p.packageSize = packageBytes;
        service.setProducts (products);
        ASSERT_TRUE (service.packageFor ("kv-dust", packageFile, packageDigest));
        ASSERT_NE (service.start(), 0);
        credential = jsontext::parse (service.makeLicenseText (devservice::Account {}));
    }

    // Counts the entries directly in the folder, subfolders included, without looking inside them.
    int leftovers() const { return temp.file ("tmp").getNumberOfChildFiles (juce::File::findFilesAndDirectories); }

    juce::String logText() const { return core::SupportLog::file().loadFileAsString(); }
};

// One script of replies and its expected end. The number of requests separates a continuation from
// giving up, and the wasted bytes separate a continuation from starting over.
struct ResumeCase
{
    const char* name;
    std::vector<devservice::Fault> faults; // for the download requests, in order
    /** Empty: installed with every byte of the package sent once, plus `wastedBytes`. */
    const char* message;
    // All download requests, the first one included.
    int requests;
    // What was sent and then thrown away: a cut at 300000 followed by a full download makes
    // 1,048,576 + 300,000 = 1,348,576 bytes sent.
    std::int64_t wastedBytes = 0;
    bool ranges = true;
};

// googletest finds this overload by the argument's type and prints the row's name; without it a
// failure would show the raw bytes of the struct.
void PrintTo (const ResumeCase& c, std::ostream* os)
{
    *os << c.name;
}

class ResumeTable : public ResumeFixture, public ::testing::WithParamInterface<ResumeCase>
{
};

// Runs one row from the first request to the cleaned-up folder. The checks on the requests come
// last because they hold for success and failure alike.
TEST_P (ResumeTable, EachReplyGetsItsAnswer)
{
    const auto& c = GetParam();
    // Without validators nothing may be continued: the plain stand-in serves no ETag at all.
    devservice::DevService plain ([this]
                                  {
        devservice::Options o;
        // The same folder, and below the same products, as the fixture's service: packageDigest
        // was taken there and has to fit what this one serves.
        o.packageFolder = temp.file ("service").getFullPathName().toStdString();
        o.signingKey = signingKey;
        return o; }());
    auto* server = &service;
    // The second server is started only for the rows that need it; all later checks go through the
    // pointer, so they ask the one that was really used.
    if (! c.ranges)
    {
        plain.setProducts (service.products());
        ASSERT_NE (plain.start(), 0);
        server = &plain;
    }
    for (auto& f : c.faults)
        server->addFault ("/v1/download", f);

    install::PackageDownload::Settings settings;
    settings.resumeBackoffMs = quickBackoff;
    settings.connectionTimeoutMs = 1000; // a stall ends after a second
    install::PackageDownload download (juce::String (server->baseUrl()), *products::findProduct ("kv-dust"), credential, settings);
    juce::String error;
    const bool ok = download.fetch ({}, {}, error);

    EXPECT_EQ (server->requestCount ("/v1/download"), c.requests);
    if (juce::String (c.message).isEmpty())
    {
        ASSERT_TRUE (ok) << error;
        // Having all the bytes is not enough; the download must also have compared them with the
        // digest the service gave.
        EXPECT_TRUE (download.digestChecked());
        EXPECT_EQ (digest::sha256OfFile (download.packageFile()), juce::String (packageDigest)) << "the whole file, as served";
        // The stand-in counts a block once its write returns, which can be a moment after
        // the client has read the block.
        testsupport::waitFor ([&]
                              { return server->bodyBytesSent() >= packageBytes + c.wastedBytes; });
        // The wait above only gives the counter time to arrive. This equality also catches bytes
        // sent in excess, which the wait would let through.
        EXPECT_EQ (server->bodyBytesSent(), packageBytes + c.wastedBytes) << "bytes sent at the stand-in";
    }
    else
    {
        EXPECT_FALSE (ok);
        EXPECT_EQ (error, juce::String (c.message));
    }
    // Called after failures too, where nothing may be left behind either.
    download.discardPackage();
    EXPECT_EQ (leftovers(), 0);

    // Only continuations ask for a range, each from where the file stood, and the service's
    // POST goes again exactly as it went first.
    auto sent = server->requests();
    for (size_t i = 0; i < sent.size(); ++i)
    {
        EXPECT_EQ (sent[i].method, "POST");
        // A continuation repeats the whole POST, body included; it differs from the first request
        // in its headers only.
        EXPECT_EQ (sent[i].body, sent[0].body);
        EXPECT_EQ (sent[i].header ("Cache-Control"), "no-cache");
        EXPECT_EQ (juce::String (sent[i].header ("User-Agent")).startsWith ("OSKEL-Ruzaviz/"), true);
        if (i == 0)
        {
            EXPECT_EQ (sent[i].header ("Range"), "");
        }
    }
}

const char* const installed = "";

// Five pauses allow five continuations. Five cuts at 100000 therefore still succeed, with the
// sixth reply sending the remaining 548,576 bytes, while a sixth cut ends the job. A 503 uses up
// one attempt like a cut does. Starting over from byte 0 is granted once; needing it again counts
// as interrupted. A range that contradicts what was asked for is refused at once as damaged, after
// two requests and without another try.
INSTANTIATE_TEST_SUITE_P (
    Table, ResumeTable,
    ::testing::Values (
        ResumeCase { "CutOnceContinues", { cutAt (300000) }, installed, 2 },
        ResumeCase { "CutBeforeTheFirstByteStartsClean", { cutAt (0) }, installed, 2 },
        ResumeCase { "CutFiveTimesContinuesEachTime", { cutAt (100000), cutAt (100000), cutAt (100000), cutAt (100000), cutAt (100000) }, installed, 6 },
        ResumeCase { "CutEveryTimeFailsAfterTheLastAttempt", { cutAt (100000), cutAt (100000), cutAt (100000), cutAt (100000), cutAt (100000), cutAt (100000) }, install::PackageDownload::interrupted, 6 },
        ResumeCase { "StallContinues", { with ([] (auto& f)
                                               { f.stallAfterBytes = 200000; }) },
                     installed,
                     2 },
        ResumeCase { "ServerErrorOnAContinuationIsOneAttempt", { cutAt (300000), with ([] (auto& f)
                                                                                       { f.status = 503; }) },
                     installed,
                     3 },
        ResumeCase { "RangesNotServedStartOverOnce", { cutAt (300000), with ([] (auto& f)
                                                                             { f.ignoreRange = true; }) },
                     installed,
                     2,
                     300000 },
        ResumeCase { "RangesNotServedTwiceFails", { cutAt (300000), with ([] (auto& f)
                                                                          { f.ignoreRange = true; f.cutAfterBytes = 300000; }),
                                                    with ([] (auto& f)
                                                          { f.ignoreRange = true; }) },
                     install::PackageDownload::interrupted,
                     3 },
        ResumeCase { "ChangedFileStartsOverOnce", { cutAt (300000), with ([] (auto& f)
                                                                          { f.etag = "republished"; }) },
                     installed,
                     2,
                     300000 },
        ResumeCase { "RangeBeginningElsewhereIsRefused", { cutAt (300000), with ([] (auto& f)
                                                                                 { f.rangeStartShift = -1000; }) },
                     install::PackageDownload::damaged,
                     2 },
        ResumeCase { "RangeOfAnotherTotalIsRefused", { cutAt (300000), with ([] (auto& f)
                                                                             { f.rangeTotalShift = 1; }) },
                     install::PackageDownload::damaged,
                     2 },
        ResumeCase { "MoreBytesThanTheRangeAreRefused", { cutAt (300000), with ([] (auto& f)
                                                                                { f.extraBytes = 5000; }) },
                     install::PackageDownload::damaged,
                     2 },
        ResumeCase { "AnUnsatisfiableRangeEndsAtOnce", { cutAt (300000), with ([] (auto& f)
                                                                               { f.status = 416; }) },
                     install::PackageDownload::damaged,
                     2 },
        // Without a validator a range could mix two files: one fresh request for the whole.
        ResumeCase { "WithoutValidatorOneFreshRequest", { cutAt (300000) }, installed, 2, 300000, false },
        ResumeCase { "WithoutValidatorCutTwiceIsInterrupted", { cutAt (300000), cutAt (300000) }, install::PackageDownload::interrupted, 2, 0, false },
        ResumeCase { "AWeakETagAloneGetsOneFreshRequest", { with ([] (auto& f)
                                                                  { f.weakETag = true; f.cutAfterBytes = 300000; }),
                                                            with ([] (auto& f)
                                                                  { f.weakETag = true; }) },
                     installed,
                     2,
                     300000 },
        ResumeCase { "PlainHttpWithoutDigestIsRefused", { with ([] (auto& f)
                                                                { f.noDigest = true; }) },
                     install::PackageDownload::damaged,
                     1 }),
    [] (const auto& testCase)
    { return std::string (testCase.param.name); });

TEST_F (ResumeFixture, AStopDuringTheBackOffEndsItAtOnce)
{
    service.addFault ("/v1/download", cutAt (300000));
    install::PackageDownload::Settings settings;
    // Ten minutes, far beyond the limits of the waits below, so the test can pass only if the stop
    // breaks into the pause.
    settings.resumeBackoffMs = { 600000 };
    install::PackageDownload download (juce::String (service.baseUrl()), *products::findProduct ("kv-dust"), credential, settings);
    // Shared by two threads, hence atomic. The error string is not, and is read only after the
    // join.
    std::atomic<bool> stop { false }, done { false };
    juce::String error;
    std::thread worker ([&]
                        {
        // The first argument is asked whether to stop; the other tests leave it empty.
        download.fetch ([&] { return stop.load(); }, {}, error);
        done = true; });
    // The cut is in once the stand-in has sent its bytes and the resume line is written.
    EXPECT_TRUE (testsupport::waitFor ([&]
                                       { return service.bodyBytesSent() >= 300000 && logText().contains ("resumes at byte 300000"); }));
    stop = true;
    // EXPECT rather than ASSERT, so that the join below is still reached: destroying a thread that
    // was not joined ends the whole process.
    EXPECT_TRUE (testsupport::waitFor ([&]
                                       { return done.load(); },
                                       10000))
        << "a ten-minute pause must end with the stop";
    worker.join();
    EXPECT_EQ (error, install::PackageDownload::cancelled);
    // The stop must not be followed by one last continuation.
    EXPECT_EQ (service.requestCount ("/v1/download"), 1);
    EXPECT_EQ (leftovers(), 0);
}

struct CrawlCase
{
    const char* name;
    /** Each download request's reply: paced to 2000 bytes/s, cut after this many (-1: none). */
    std::int64_t cutAfterBytes;
};

void PrintTo (const CrawlCase& c, std::ostream* os) { *os << c.name; }

class CrawlTable : public ResumeFixture, public ::testing::WithParamInterface<CrawlCase>
{
};

// The floor holds over the whole job: however its transfers are cut and continued, a job
// that got less than it over the last window ends then, saying why.
TEST_P (CrawlTable, EndsTheWholeJobWithinItsWindowSayingTheServerIsTooSlow)
{
    // More faults than the six requests that five pauses allow, so no reply can come at full
    // speed.
    for (int i = 0; i < 20; ++i)
    {
        devservice::Fault crawl;
        // A fifth of the 10 kB a second that the download demands.
        crawl.bytesPerSecond = 2000;
        crawl.cutAfterBytes = GetParam().cutAfterBytes;
        service.addFault ("/v1/download", crawl);
    }
    install::PackageDownload::Settings settings;
    settings.resumeBackoffMs = { 200, 200, 200, 200, 200 };
    // The floor is judged over two seconds here, which is also the figure the message has to name.
    settings.crawlWindowMs = 2000;
    install::PackageDownload download (juce::String (service.baseUrl()), *products::findProduct ("kv-dust"), credential, settings);
    juce::String error;
    const auto started = juce::Time::getMillisecondCounter();
    EXPECT_FALSE (download.fetch ({}, {}, error));
    const auto took = juce::Time::getMillisecondCounter() - started;
    EXPECT_EQ (error, "The download was interrupted. Please try again. The server is too slow: it sent less than 10 kB a second for 2 seconds.");
    EXPECT_GE (took, 2000u);
    // With a cut every 1000 bytes a transfer lasts 0.5 s and a pause 0.2 s. Using up all six would
    // take 6 x 0.5 + 5 x 0.2 = 4 seconds, so staying below 3.5 shows that the window spans the
    // transfers instead of beginning again with each.
    EXPECT_LT (took, 3500u) << "the job went on past its window";
    EXPECT_LT (service.requestCount ("/v1/download"), 6) << "not every continuation was used";
    EXPECT_TRUE (logText().contains ("of the job")) << logText();
    EXPECT_EQ (leftovers(), 0);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P (Table, CrawlTable, ::testing::Values (
    CrawlCase { "OneTransfer", -1 },
    CrawlCase { "CutEveryHalfSecond", 1000 }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });
// clang-format on

// The figures as shipped, at the pace of a poor connection: 8 kB/s ends the job after its
// minute, not after every continuation and pause.
TEST_F (ResumeFixture, At8kBPerSecondTheJobEndsAfterAboutAMinute)
{
    devservice::Fault crawl;
    // Just under the floor of 10 kB a second. In a minute this brings about 480,000 of the
    // 1,048,576 bytes, so the download cannot finish before the window closes.
    crawl.bytesPerSecond = 8000;
    for (int i = 0; i < 6; ++i)
        service.addFault ("/v1/download", crawl);
    // No settings are passed, so the defaults apply, and the test really takes its minute.
    install::PackageDownload download (juce::String (service.baseUrl()), *products::findProduct ("kv-dust"), credential);
    juce::String error;
    const auto started = juce::Time::getMillisecondCounter();
    EXPECT_FALSE (download.fetch ({}, {}, error));
    const auto took = juce::Time::getMillisecondCounter() - started;
    EXPECT_EQ (error, "The download was interrupted. Please try again. The server is too slow: it sent less than 10 kB a second for 60 seconds.");
    EXPECT_GE (took, 60000u);
    EXPECT_LT (took, 70000u);
    // Being too slow ends the job for good; it is not treated as a cut that deserves a
    // continuation.
    EXPECT_EQ (service.requestCount ("/v1/download"), 1);
    EXPECT_EQ (leftovers(), 0);
}

// Covers the update download, which is fetched from a plain path named by a manifest and not
// through the download request of a product. It has to ask past caches and continue after a cut in
// the same way.
TEST_F (ResumeFixture, TheSetupProgramIsAskedPastACacheAndContinuedAfterACut)
{
    // Points the update check at the local service, so it has to be in place before
    // checkAndDownloadUpdate runs.
    ScopedEnv manifest ("OSKEL_DIRADOZ_MANIFEST", (service.baseUrl() + testsupport::updateManifestPath()).c_str());
    ScopedEnv dryRun ("OSKEL_UPDATE_DRYRUN", "1");
    devservice::Manifest m;
    m.programSize = 3 * 1000 * 1000;
    service.setManifest (m);
    devservice::Fault stale;
    stale.staleUnlessNoCache = true;
    stale.cutAfterBytes = 1000000;
    service.addFault ("/downloads/ruzaviz-setup-0.2.0.run", stale);
    // A fault covers one reply only, so the continuation needs its own to be tested against a
    // stale cache as well.
    devservice::Fault staleToo;
    staleToo.staleUnlessNoCache = true;
    service.addFault ("/downloads/ruzaviz-setup-0.2.0.run", staleToo);

    juce::String error;
    EXPECT_TRUE (testsupport::checkAndDownloadUpdate (error)) << error;
    EXPECT_EQ (service.requestCount ("/downloads/ruzaviz-setup-0.2.0.run"), 2);
    // 1,000,000 bytes before the cut and 2,000,000 after it: the sum leaves no room for a byte
    // sent twice.
    EXPECT_EQ (service.bodyBytesSent(), m.programSize);
    // The service also records the request for the manifest, so only those for the setup program
    // are looked at.
    for (auto& r : service.requests())
        if (r.path == "/downloads/ruzaviz-setup-0.2.0.run")
        {
            EXPECT_EQ (r.header ("Cache-Control"), "no-cache");
        }
}
} // namespace
