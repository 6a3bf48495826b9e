/*
 * Drives the HTTP client, and the package download, catalogue fetch, login and update check built
 * on it, against a local service that misbehaves on request. A test builds a `Stand`, adds faults
 * to a path of its service (a redirect, a cut or oversized body, a wrong digest, a reply held
 * back) and then runs the real calling code against the stand's address. The fault has to be added
 * before the call that should meet it. Results are judged from both ends: what the caller reports
 * and leaves on disk, and which requests the service counted. The last test measures how long a
 * blocked request takes to end once it is stopped.
 */
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

#include "account/AccountWorker.h"
#include "install/PackageDownload.h"
#include "network/BackgroundRequest.h"
#include "network/DownloadSink.h"
#include "network/HttpClient.h"
#include "products/Catalogue.h"
#include "support/TestSupport.h"
#include "support/UpdateRun.h"
#include "text/JsonText.h"
#include "tools/dev-service/DevService.h"
#include "update/Updater.h"

using testsupport::pumpUntil;
using testsupport::ScopedEnv;
using testsupport::TempFolder;

namespace
{
using Outcome = network::HttpReply::Outcome;

/** A stand-in whose every reply leads with `first` (nothing leads when empty), with its
    packages built in its own folder and downloads going to a temporary folder of the test. */
struct Stand
{
    explicit Stand (std::vector<std::string> first = {})
    {
        // The service reads `options` when it is constructed, so the header order and the folder
        // have to be filled in first.
        devservice::Options options;
        options.headerOrder = std::move (first);
        // What a test writes into `files` is served under /files/, as the reply cap test does with
        // big.json.
        options.filesFolder = files.folder.getFullPathName().toStdString();
        service = std::make_unique<devservice::DevService> (options);
        // An ASSERT cannot be used in a constructor because it returns a value-less result, so a
        // failed start is only recorded and the test runs on.
        EXPECT_GT (service->start(), 0);
    }

    juce::String base() const { return service->baseUrl(); }

    // The credential comes from the same service that will be asked for the package, made out for
    // a default account.
    juce::var credential() const { return jsontext::parse (service->makeLicenseText (devservice::Account())); }

    // Declared before `service`: members are destroyed in reverse order, so the folder outlasts
    // the service that works in it.
    TempFolder files;
    std::unique_ptr<devservice::DevService> service;
};

// What one download reported and left behind, gathered while the download object still exists.
struct Fetched
{
    bool ok = false;
    juce::String error, version;
    bool fileLeft = false;
};

// Runs one whole download on the calling thread. The product table has to know "kv-dust", since
// the result of the lookup is dereferenced at once.
Fetched fetchPackage (const Stand& stand, install::PackageDownload::Settings settings = {})
{
    install::PackageDownload download (stand.base(), *products::findProduct ("kv-dust"), stand.credential(), std::move (settings));
    Fetched result;
    result.ok = download.fetch ({}, {}, result.error);
    result.version = download.version();
    // Looked up before `download` goes out of scope, so it shows what `fetch` itself left on disk,
    // not what the destructor did.
    result.fileLeft = download.packageFile().existsAsFile();
    return result;
}

network::HttpRequest get (const juce::String& address)
{
    network::HttpRequest request;
    request.url = address;
    return request;
}

// Asks the service for the version it offers, so tests need not repeat the number. An unknown id
// gives an empty string.
juce::String versionOf (const Stand& stand, const std::string& id)
{
    for (auto& p : stand.service->products())
        if (p.id == id)
            return p.version;
    return {};
}

/** Milliseconds `stop` takes while `work` is blocked on the network on another thread. */
template <typename Work, typename Stop>
double stopLatencyMs (Work work, Stop stop, std::atomic<bool>& blocked)
{
    std::thread worker (work);
    // Waits about 10 s at most (2000 times 5 ms). If the flag never rises, the stop is issued all
    // the same so that `join` has a chance to return.
    for (int i = 0; i < 2000 && ! blocked.load(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    // A worker may raise the flag just before it enters the network call; this pause lets it get
    // into the wait that is to be interrupted.
    std::this_thread::sleep_for (std::chrono::milliseconds (200));
    // The clock runs until `join` has returned, so the figure covers the worker's way out and not
    // just the call to `stop`.
    const auto start = std::chrono::steady_clock::now();
    stop();
    worker.join();
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
}
} // namespace

//==============================================================================
// Small servers and frameworks write their headers in any order, with nothing before the
// one that matters; a reader that skips the first header line loses exactly that one.
struct HeaderFirst : ::testing::TestWithParam<const char*>
{
    // The order of the three members matters: TMPDIR takes the path of `temp`, and it is set
    // before the stand and the downloads come into being.
    TempFolder temp;
    ScopedEnv tmpdir { "TMPDIR", temp.folder.getFullPathName().toRawUTF8() };
    Stand stand { { GetParam() } };
};

// All the steps share one stand, so each fault is added directly before the call that is meant to
// use it up. A fault left over from one step would spoil the next.
TEST_P (HeaderFirst, EveryHeaderReachesTheDownloadLoginAndUpdate)
{
    auto probe = network::HttpClient().perform (get (stand.base() + "/v1/catalog?platform=linux"));
    ASSERT_EQ (probe.status, 200);
    ASSERT_FALSE (probe.headers.empty());
    // A catalogue does not carry every header of the table. With "Content-Length" the first half
    // has to hold; with "X-OSKEL-SHA256" the reply has no such header and the second half lets it
    // pass.
    EXPECT_TRUE (probe.headers.front().first.equalsIgnoreCase (GetParam()) || ! probe.hasHeader (GetParam()));

    // Package: installed with its version, digest and length checked, through a redirect.
    devservice::Fault redirected;
    // Two hops come before the package, so the digest and version have to be taken from the final
    // reply and not from a redirect.
    redirected.redirects = 2;
    stand.service->addFault ("/v1/download", redirected);
    auto good = fetchPackage (stand);
    EXPECT_TRUE (good.ok) << good.error;
    EXPECT_EQ (good.version, versionOf (stand, "kv-dust"));

    devservice::Fault wrongDigest;
    wrongDigest.wrongDigest = true;
    stand.service->addFault ("/v1/download", wrongDigest);
    auto forged = fetchPackage (stand);
    EXPECT_FALSE (forged.ok);
    EXPECT_EQ (forged.error, install::PackageDownload::damaged);
    // A package that fails its digest must not stay on disk, where it could be taken for a checked
    // one.
    EXPECT_FALSE (forged.fileLeft);

    // Cut twice: without a validator the second request is the one fresh try.
    devservice::Fault cut;
    cut.cutAfterBytes = 300;
    stand.service->addFault ("/v1/download", cut);
    stand.service->addFault ("/v1/download", cut);
    auto shortened = fetchPackage (stand);
    EXPECT_EQ (shortened.error, install::PackageDownload::interrupted);

    // Login: the device start answers through a 307 that keeps the POST.
    devservice::Fault loginHop;
    loginHop.redirects = 1;
    stand.service->addFault ("/v1/device/start", loginHop);
    network::HttpClient client;
    int status = 0;
    juce::String retryAfter;
    // The object is reference counted: the `juce::var` made from it below takes it over and frees
    // it, so there is no delete here.
    auto* body = new juce::DynamicObject();
    body->setProperty ("product", "ruzaviz");
    auto start = account::AccountWorker::exchangeJson (client, stand.base() + "/v1/device/start", juce::var (body), status, retryAfter);
    EXPECT_EQ (status, 200);
    EXPECT_TRUE (start["userCode"].toString().isNotEmpty());

    // Update: the manifest through a redirect, then the program it names.
    ScopedEnv site ("OSKEL_SITE", stand.base().toRawUTF8());
    // The updater has to find the manifest from the site address alone here, so the variable that
    // can name a manifest directly is given no value.
    ScopedEnv manifest ("OSKEL_DIRADOZ_MANIFEST", nullptr);
    ScopedEnv dryRun ("OSKEL_UPDATE_DRYRUN", "1");
    devservice::Fault manifestHop;
    manifestHop.redirects = 1;
    // A fault redirects with 307 unless told otherwise; the manifest is sent through a 302 so that
    // both kinds are met in this test.
    manifestHop.redirectStatus = 302;
    stand.service->addFault (testsupport::updateManifestPath(), manifestHop);
    juce::String error;
    EXPECT_TRUE (testsupport::checkAndDownloadUpdate (error)) << error;
}

INSTANTIATE_TEST_SUITE_P (Table, HeaderFirst, ::testing::Values ("X-OSKEL-SHA256", "Content-Length", "X-OSKEL-Version", "Location"),
                          [] (const ::testing::TestParamInfo<const char*>& param)
                          { return juce::String (param.param).removeCharacters ("-").toStdString(); });

// Shows that the service really reorders its headers, without which the tests above would prove
// nothing about the first header line.
TEST (HeaderOrderRelay, PutsTheNamedHeadersFirstAndKeepsTheRest)
{
    // One name is written in lower case and leads the list although a catalogue has no such
    // header: a name that is missing is passed over and the next one leads.
    Stand stand ({ "x-oskel-sha256", "Content-Length" });
    auto reply = network::HttpClient().perform (get (stand.base() + "/v1/catalog?platform=linux"));
    ASSERT_EQ (reply.status, 200);
    ASSERT_GE (reply.headers.size(), 3u);
    // No digest on a catalogue: the length leads, the server's own headers follow.
    EXPECT_EQ (reply.headers[0].first, "Content-Length");
    EXPECT_TRUE (reply.hasHeader ("cache-control"));
    // The lookup ignores case, and the length still matches the body, so moving the header has not
    // changed what it says.
    EXPECT_EQ (reply.header ("CONTENT-LENGTH"), juce::String ((int) reply.body.size()));
}

//==============================================================================
struct RedirectCase
{
    // One row of the table: five status codes, each to the same or another host, with or without a
    // body, makes 20 rows. `withBody` also picks the method, POST with a body and GET without.
    int code;
    bool otherHost;
    bool withBody;
};

// googletest finds this by the type of its argument and uses it to describe a failing row, so it
// has to stay in the namespace of `RedirectCase`.
void PrintTo (const RedirectCase& c, std::ostream* os)
{
    *os << c.code << (c.otherHost ? " to another host" : " to the same host") << (c.withBody ? " with a body" : " without");
}

struct Redirects : ::testing::TestWithParam<RedirectCase>
{
    // `here` gets the first request in every row; `there` listens on a port of its own and is used
    // as the other host.
    Stand here, there;
};

// Sends one request into one redirect and derives the expected result from the row: 307 and 308
// repeat method and body, while 301, 302 and 303 go on as a GET without a body.
TEST_P (Redirects, ResendWhatTheCodeAllowsAndTheBodyOnlyToItsOrigin)
{
    const auto c = GetParam();
    devservice::Fault hop;
    hop.redirects = 1;
    hop.redirectStatus = c.code;
    if (c.otherHost)
        hop.redirectBase = "http://localhost:" + std::to_string (there.service->port());
    here.service->addFault ("/v1/device/start", hop);

    network::HttpRequest request;
    request.method = c.withBody ? "POST" : "GET";
    request.url = here.base() + "/v1/device/start";
    if (c.withBody)
    {
        request.headers.add ("Content-Type: application/json");
        request.body = R"({"product": "ruzaviz"})";
    }
    auto reply = network::HttpClient().perform (request);

    const bool keepsMethod = c.code == 307 || c.code == 308;
    // A 307 with a body to another host is not followed. The same 307 without a body is, and so is
    // one with a body that stays on its host.
    const bool refused = keepsMethod && c.withBody && c.otherHost;
    auto& target = c.otherHost ? *there.service : *here.service;
    const auto arrived = target.requests();

    if (refused)
    {
        // The credential stays with the origin it was sent to; the hop is the answer.
        EXPECT_EQ (reply.status, c.code);
        EXPECT_EQ (there.service->requestCount ("/v1/device/start"), 0);
        return;
    }
    EXPECT_TRUE (reply.isComplete());
    // On the same host the service sees the first request and the repeated one, so 2; another host
    // sees only the repeated one, so 1.
    ASSERT_EQ (arrived.size(), c.otherHost ? 1u : 2u);
    const auto& last = arrived.back();
    EXPECT_TRUE (reply.url.contains (c.otherHost ? "localhost" : "127.0.0.1")) << reply.url;
    if (keepsMethod && c.withBody)
    {
        EXPECT_EQ (last.method, "POST");
        EXPECT_EQ (last.body, request.body);
        EXPECT_EQ (last.header ("Content-Type"), "application/json");
        EXPECT_EQ (reply.status, 200);
    }
    else
    {
        // Once the body is dropped, the headers that describe it have to go too, including the
        // Content-Type the caller had added.
        EXPECT_EQ (last.method, "GET");
        EXPECT_TRUE (last.body.empty());
        EXPECT_EQ (last.header ("Content-Type"), "");
        EXPECT_EQ (last.header ("Content-Length"), "");
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P (
    Table,
    Redirects,
    ::testing::Values (
        RedirectCase { 301, false, true }, RedirectCase { 301, true, true }, RedirectCase { 301, false, false }, RedirectCase { 301, true, false },
        RedirectCase { 302, false, true }, RedirectCase { 302, true, true }, RedirectCase { 302, false, false }, RedirectCase { 302, true, false },
        RedirectCase { 303, false, true }, RedirectCase { 303, true, true }, RedirectCase { 303, false, false }, RedirectCase { 303, true, false },
        RedirectCase { 307, false, true }, RedirectCase { 307, true, true }, RedirectCase { 307, false, false }, RedirectCase { 307, true, false },
        RedirectCase { 308, false, true }, RedirectCase { 308, true, true }, RedirectCase { 308, false, false }, RedirectCase { 308, true, false }),
    [] (const ::testing::TestParamInfo<RedirectCase>& param)
    {
        // Test names may hold only letters, digits and underscores, so a row becomes for example
        // "307_otherHost_withBody".
        auto& c = param.param;
        return std::to_string (c.code) + (c.otherHost ? "_otherHost" : "_sameHost") + (c.withBody ? "_withBody" : "_noBody");
    });
// clang-format on

TEST (HttpClient, StopsAfterTheHopLimitAndRefusesOtherSchemes)
{
    Stand stand;
    devservice::Fault endless;
    // Six redirects are one more than the client follows. The first request and five followed hops
    // make the six requests counted below, and the sixth 307 is handed back as the reply.
    endless.redirects = 6;
    stand.service->addFault ("/v1/catalog", endless);
    auto reply = network::HttpClient().perform (get (stand.base() + "/v1/catalog"));
    EXPECT_EQ (reply.status, 307); // the sixth hop is the answer
    EXPECT_EQ (stand.service->requestCount ("/v1/catalog"), 6);

    // Anything but an HTTP address fails as unreachable with no body, including text that has no
    // scheme at all.
    for (auto* address : { "file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://127.0.0.1/", "not an address" })
    {
        auto refused = network::HttpClient().perform (get (address));
        EXPECT_EQ (refused.outcome, Outcome::unreachable) << address;
        EXPECT_TRUE (refused.body.empty()) << address;
    }
}

//==============================================================================
TEST (ReplyCaps, AJsonReplyBeyondOneMebibyteIsNoReply)
{
    // One limit is checked at each level that depends on it: the client, the catalogue, a JSON
    // exchange and the error reply of a download.
    TempFolder temp;
    ScopedEnv tmpdir ("TMPDIR", temp.folder.getFullPathName().toRawUTF8());
    Stand stand;
    // The text around the padding is 27 characters, so `big` is 27 bytes over the cap and `fits`
    // is 37 under it (27 - 64). Both are valid JSON, so size alone decides between them.
    const auto big = "{\"products\": [], \"pad\": \"" + std::string (network::jsonReplyCap, 'x') + "\"}";
    const auto fits = "{\"products\": [], \"pad\": \"" + std::string (network::jsonReplyCap - 64, 'x') + "\"}";

    // The client alone: the cap is exact, and what it kept stays below it.
    ASSERT_TRUE (stand.files.file ("big.json").replaceWithText (big));
    auto reply = network::HttpClient().perform (get (stand.base() + "/files/big.json"));
    EXPECT_EQ (reply.outcome, Outcome::tooLarge);
    EXPECT_LE (reply.body.size(), network::jsonReplyCap);

    // The catalogue: the one message of a failed fetch.
    auto catalogue = [&stand] (const std::string& text)
    {
        // Fetches and applies one replaced catalogue and returns whether it was accepted. The
        // callback writes to locals of this lambda, so messages are pumped until it has run.
        devservice::Fault replaced;
        replaced.replaceBody = true;
        replaced.replacement = text;
        stand.service->addFault ("/v1/catalog", replaced);
        network::BackgroundRequest worker;
        juce::var result;
        bool arrived = false;
        products::fetchCatalogue (worker, stand.base(), [&] (const juce::var& r, const juce::String&)
                                  {
                            result = r;
                            arrived = true; });
        EXPECT_TRUE (pumpUntil ([&arrived]
                                { return arrived; }));
        // A fresh map for each call, so nothing accepted earlier can influence the answer.
        products::CatalogueMap map;
        return products::applyCatalogue (map, result);
    };
    EXPECT_TRUE (catalogue (fits));
    EXPECT_FALSE (catalogue (big));

    // A service reply: status 0, as if nothing came.
    devservice::Fault huge;
    huge.replaceBody = true;
    huge.replacement = big;
    stand.service->addFault ("/v1/device/start", huge);
    network::HttpClient client;
    // Starts at -1 so that the 0 expected below can only have been written by the call.
    int status = -1;
    juce::String retryAfter;
    EXPECT_TRUE (account::AccountWorker::exchangeJson (client, stand.base() + "/v1/device/start", juce::var (new juce::DynamicObject()),
                                                       status, retryAfter)
                     .isVoid());
    EXPECT_EQ (status, 0);

    // An error reply of a download: its status, without its code.
    devservice::Fault hugeError;
    hugeError.status = 500;
    hugeError.body = big;
    stand.service->addFault ("/v1/download", hugeError);
    EXPECT_EQ (fetchPackage (stand).error, "Download failed (500).");
}

// One row for the sink. A null `contentLength` means the header is absent and an `announced` of 0
// means no size is known from elsewhere. `free` is the disk space at the start, `bytes` is how
// much is offered and `kept` is how much may reach the stream.
struct SinkCase
{
    const char* name;
    const char* contentLength;
    juce::int64 announced, free;
    size_t bytes;
    network::DownloadSink::Stop stop;
    juce::int64 kept;
};

void PrintTo (const SinkCase& c, std::ostream* os) { *os << c.name; }

struct DownloadBounds : ::testing::TestWithParam<SinkCase>
{
};

// Feeds a sink in blocks until it refuses one or everything is sent, then checks the reason, the
// bytes kept and whether the disk was asked at all.
TEST_P (DownloadBounds, StopAtTheFirstByteBeyondWhatWasAnnouncedOrTheReserve)
{
    const auto c = GetParam();
    juce::MemoryOutputStream out;
    network::DownloadSink::Limits limits;
    limits.announced = c.announced;
    limits.reserveBytes = 1000;
    int freeAsked = 0;
    limits.freeSpace = [&]
    {
        ++freeAsked;
        // Free space shrinks as the stream grows, as on a real disk. With 6000 free and a reserve
        // of 1000, writing ends at 5000.
        return c.free - (juce::int64) out.getDataSize();
    };
    network::DownloadSink sink (out, limits);

    network::HttpReply head;
    head.status = 200;
    if (c.contentLength != nullptr)
        head.headers.emplace_back ("content-length", c.contentLength);
    ASSERT_TRUE (sink.accepts (head));

    // A block that would cross the bound is refused whole. With a length of 864, eight blocks fit
    // and the ninth would reach 900, so 800 bytes are kept; with a size of 500, exactly five
    // blocks are.
    const std::string block (100, 'b');
    size_t sent = 0;
    while (sent < c.bytes && sink.write (block.data(), block.size()))
        sent += block.size();
    EXPECT_EQ (sink.stopReason(), c.stop);
    EXPECT_EQ ((juce::int64) out.getDataSize(), c.kept);
    // Free space matters only when neither the header nor the caller gives a size; otherwise the
    // size itself is the bound.
    EXPECT_EQ (freeAsked > 0, c.contentLength == nullptr && c.announced == 0);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P (
    Table,
    DownloadBounds,
    ::testing::Values (
        SinkCase { "exact length", "1000", 0, 0, 1000, network::DownloadSink::Stop::none, 1000 },
        SinkCase { "endless body after a length", "864", 0, 0, 100000, network::DownloadSink::Stop::tooLong, 800 },
        SinkCase { "more than the manifest size", nullptr, 500, 0, 100000, network::DownloadSink::Stop::tooLong, 500 },
        SinkCase { "manifest size below the length", "5000", 500, 0, 100000, network::DownloadSink::Stop::tooLong, 500 },
        SinkCase { "no size, plenty of room", nullptr, 0, 1000000, 50000, network::DownloadSink::Stop::none, 50000 },
        SinkCase { "no size, endless", nullptr, 0, 6000, 100000, network::DownloadSink::Stop::diskFull, 5000 },
        SinkCase { "no size, no room at all", nullptr, 0, 500, 1000, network::DownloadSink::Stop::diskFull, 0 }),
    [] (const ::testing::TestParamInfo<SinkCase>& param)
    {
        // Spaces and commas are not allowed in test names: "no size, endless" becomes
        // "no_size__endless".
        return juce::String (param.param.name).replaceCharacters (" ,", "__").toStdString();
    });
// clang-format on

TEST (DownloadBounds, APackageWithoutLengthStopsBeforeTheDiskFillsAndLeavesNoFile)
{
    TempFolder temp;
    ScopedEnv tmpdir ("TMPDIR", temp.folder.getFullPathName().toRawUTF8());
    Stand stand;
    // The package is 3 MiB while the first run below has room for only 1 MiB above the reserve, so
    // writing has to stop part of the way through.
    stand.service->setProducts ({ { "kv-dust", "KV-Dust", "1.4.2", 3 * 1024 * 1024 } });
    devservice::Fault noLength;
    noLength.noLength = true;
    // The length has to be missing from both downloads below, not just from the first.
    stand.service->addFault ("/v1/download", noLength, -1);

    install::PackageDownload::Settings settings;
    settings.reserveBytes = 256 * 1024 * 1024;
    // Reports 257 MiB less what the file already holds. The reserve of 256 MiB is reached once 1
    // MiB has been written.
    settings.freeSpace = [] (const juce::File& file)
    { return 256 * 1024 * 1024 + 1024 * 1024 - file.getSize(); };
    auto full = fetchPackage (stand, settings);
    EXPECT_EQ (full.error, install::PackageDownload::cantWrite);
    EXPECT_FALSE (full.fileLeft);
    // The whole temporary folder is looked at, so a partial file under another name would be
    // noticed too.
    EXPECT_EQ (temp.folder.getNumberOfChildFiles (juce::File::findFiles), 0);

    // With 1 TiB free the same package without a length succeeds, which shows that the failure
    // above came from the lack of room.
    settings.freeSpace = [] (const juce::File&)
    { return (juce::int64) 1 << 40; };
    auto roomy = fetchPackage (stand, settings);
    EXPECT_TRUE (roomy.ok) << roomy.error;
}

//==============================================================================
// A stop ends a wait on a reply that never comes within a poll interval; the bound here
// is loose on purpose, against a reply held back for 30 s.
constexpr double stopBoundMs = 1500.0;

// The first two blocks make the request on a thread of the test and stop it from outside. The
// other three start a request in the background and stop it by destroying the object that made it.
TEST (StopLatency, EveryWorkerEndsItsRequestWhenStopped)
{
    TempFolder temp;
    ScopedEnv tmpdir ("TMPDIR", temp.folder.getFullPathName().toRawUTF8());
    Stand stand;
    devservice::Fault hang;
    hang.hangMs = 30000;
    devservice::Fault stall;
    // The stall comes after 1000 bytes of a package set to 200000 below, so the download is
    // stopped in the middle of a body and not before its reply.
    stall.stallAfterBytes = 1000;
    stand.service->setProducts ({ { "kv-dust", "KV-Dust", "1.4.2", 200000 } });

    {
        stand.service->addFault ("/v1/catalog", hang);
        network::HttpClient client;
        std::atomic<bool> blocked { false };
        auto ms = stopLatencyMs ([&]
                                 {
                                     // Raised just before the request starts, because nothing
                                     // comes back that could raise it later; the pause in
                                     // `stopLatencyMs` covers the gap.
                                     blocked = true;
                                     auto reply = client.perform (get (stand.base() + "/v1/catalog"));
                                     EXPECT_EQ (reply.outcome, Outcome::aborted); },
                                 [&]
                                 { client.abort(); },
                                 blocked);
        std::cout << "client abort: " << ms << " ms\n";
        EXPECT_LT (ms, stopBoundMs);
    }
    {
        stand.service->addFault ("/v1/download", stall);
        install::PackageDownload download (stand.base(), *products::findProduct ("kv-dust"), stand.credential());
        std::atomic<bool> blocked { false };
        // Written on the worker thread and read only after `stopLatencyMs` has joined it.
        juce::String error;
        auto ms = stopLatencyMs ([&]
                                 { download.fetch (
                                       {}, [&blocked] (double)
                                       { blocked = true; },
                                       error); },
                                 [&]
                                 { download.cancel(); },
                                 blocked);
        std::cout << "package download cancel: " << ms << " ms\n";
        EXPECT_LT (ms, stopBoundMs);
        EXPECT_EQ (error, install::PackageDownload::cancelled);
        EXPECT_FALSE (download.packageFile().existsAsFile());
    }

    // For objects whose destructor has to end the request: the time covers the whole destruction
    // on the calling thread.
    auto timed = [] (auto&& stop)
    {
        const auto start = std::chrono::steady_clock::now();
        stop();
        return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
    };
    {
        stand.service->addFault ("/v1/catalog", hang);
        auto worker = std::make_unique<network::BackgroundRequest>();
        bool heard = false;
        products::fetchCatalogue (*worker, stand.base(), [&heard] (const juce::var&, const juce::String&)
                                  { heard = true; });
        // The count is 2 because the client test above has already sent one request to this path.
        // Destroying the worker before its request arrived would measure nothing.
        ASSERT_TRUE (stand.service->waitForRequests ("/v1/catalog", 2, 5000));
        auto ms = timed ([&worker]
                         { worker.reset(); });
        std::cout << "catalogue worker: " << ms << " ms\n";
        EXPECT_LT (ms, stopBoundMs);
        // Messages that were already posted are delivered first; only then does an unset `heard`
        // show that no callback runs once its worker is gone.
        ASSERT_TRUE (testsupport::pumpPosted());
        EXPECT_FALSE (heard);
    }
    {
        ScopedEnv site ("OSKEL_SITE", stand.base().toRawUTF8());
        ScopedEnv manifest ("OSKEL_DIRADOZ_MANIFEST", nullptr);
        stand.service->addFault (testsupport::updateManifestPath(), hang);
        auto updater = std::make_unique<update::Updater>();
        updater->checkForUpdate ([] {});
        // As above, the timing starts only when the service has the request and is holding its
        // reply back.
        ASSERT_TRUE (stand.service->waitForRequests (testsupport::updateManifestPath(), 1, 5000));
        auto ms = timed ([&updater]
                         { updater.reset(); });
        std::cout << "update check: " << ms << " ms\n";
        EXPECT_LT (ms, stopBoundMs);
    }
    {
        stand.service->addFault ("/v1/device/start", hang);
        // The login is stopped in its very first request, before there is a code for anyone to
        // confirm.
        auto worker = std::make_unique<account::AccountWorker> ("ruzaviz", stand.base());
        worker->startCommand (account::AccountCommand::login, {});
        ASSERT_TRUE (stand.service->waitForRequests ("/v1/device/start", 1, 5000));
        auto ms = timed ([&worker]
                         { worker.reset(); });
        std::cout << "account worker: " << ms << " ms\n";
        EXPECT_LT (ms, stopBoundMs);
    }
}
