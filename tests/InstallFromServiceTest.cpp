#include <algorithm>
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include <map>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "install/InstallLock.h"
#include "install/Installer.h"
#include "install/PackageDownload.h"
#include "products/InstalledRegistry.h"
#include "support/Sandbox.h"
#include "support/TestSupport.h"
#include "support/ZipBuilder.h"
#include "text/JsonText.h"
#include "tools/dev-service/DevService.h"
#include "ui/main/JobMessages.h"
#include "ui/main/ProductModel.h"

using testsupport::pumpUntil;
using testsupport::ScopedEnv;
using testsupport::TempFolder;

namespace juce
{
// Readable failure output for the framework's texts.
void PrintTo (const String& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

// The separator keeps neighbouring entries apart: { a | b } is two texts, { a b } is one.
void PrintTo (const StringArray& texts, std::ostream* os)
{
    *os << "{ " << texts.joinIntoString (" | ").toStdString() << " }";
}
} // namespace juce

namespace
{
// Two members, so a test can tell a change to kv-dust from a rewrite of the whole file: kv-5l has
// to come out as it went in. Tests compare this text exactly, so spacing and member order count.
const juce::String seededRegistry = "{\"kv-5l\": \"0.9.0\", \"kv-dust\": \"0.1.0\"}";

// Lets the fixture build its service in a member initialiser, where the options have to come from
// one expression. Everything but the folder keeps its default.
devservice::Options serviceOptions (const juce::File& folder)
{
    devservice::Options options;
    options.packageFolder = folder.getFullPathName().toStdString();
    return options;
}

/** A loopback port that refuses connections for as long as this lives: bound, never listening. */
struct RefusingPort
{
    RefusingPort()
    {
        fd = ::socket (AF_INET, SOCK_STREAM, 0);
        // The braces leave sin_port at zero, which asks the kernel for a free port; getsockname
        // below then tells which one it gave.
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        socklen_t length = sizeof (address);
        // The chain stops at the first call that fails and leaves `port` at 0, so 0 stands for "no
        // port could be bound".
        if (fd >= 0 && ::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0
            && ::getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length) == 0)
            port = ntohs (address.sin_port);
    }
    // Holding the socket until here keeps the port from being handed to another process that might
    // listen on it in the middle of a test.
    ~RefusingPort()
    {
        if (fd >= 0)
            ::close (fd);
    }
    juce::String url() const { return "http://127.0.0.1:" + juce::String (port); }

    // -1 marks a socket that was never opened, so the destructor has nothing to close. The port is
    // kept in host byte order, ready to be put into the URL.
    int fd = -1, port = 0;
};

// Returns a temporary in the calls below. A pointer from toRawUTF8() on it is only sure to be
// valid until the ScopedEnv being built is complete, so it must not be kept for later.
juce::String envPath (const juce::File& f)
{
    return f.getFullPathName();
}

/** Every location the install touches points into one temporary folder, and the stand-in
    service answers on loopback. Its packages are built outside the temporary folder that
    the installer uses, so every zip file found there is the installer's. */
class InstallServiceTest : public ::testing::Test
{
protected:
    // Member order matters from here on: the later members take their paths from this folder, and
    // as members are destroyed in reverse, the folder goes after the service that keeps packages
    // in it.
    TempFolder temp;
    juce::File tmp = temp.file ("tmp");
    juce::File vst3 = temp.file ("plugins/VST3");
    // The variables are set before the service is built and before a test body can make an
    // installer, so nothing looks up the user's real folders first.
    ScopedEnv home { "HOME", envPath (temp.file ("home")).toRawUTF8() };
    ScopedEnv data { "XDG_DATA_HOME", envPath (temp.file ("data")).toRawUTF8() };
    ScopedEnv config { "XDG_CONFIG_HOME", envPath (temp.file ("config")).toRawUTF8() };
    ScopedEnv tmpdir { "TMPDIR", envPath (tmp).toRawUTF8() };
    ScopedEnv vst3dir { "OSKEL_VST3_DIR", envPath (vst3).toRawUTF8() };
    devservice::DevService service { serviceOptions (temp.file ("service")) };
    // The parsed license text of a default account. SetUp fills it, and its `body` and `sig`
    // members travel in the download request.
    juce::var credential;

    void SetUp() override
    {
        tmp.createDirectory();
        // A fatal failure in SetUp keeps googletest from running the test body, so these tests
        // don't go on without a running service or a credential.
        ASSERT_NE (service.start(), 0);
        credential = jsontext::parse (service.makeLicenseText (devservice::Account {}));
        ASSERT_TRUE (credential.isObject());
    }

    juce::String baseUrl() const { return service.baseUrl(); }

    std::string catalogueVersion (const std::string& id) const
    {
        for (auto& p : service.products())
            if (p.id == id)
                return p.version;
        // An id the service doesn't list gives an empty text, not a failure.
        return {};
    }

    // Changes a copy of the product list and hands the whole list back, since products() is read
    // into a local. An unknown id leaves the list as it was.
    void setPackageSize (const std::string& id, std::int64_t size)
    {
        auto products = service.products();
        for (auto& p : products)
            if (p.id == id)
                p.packageSize = size;
        service.setProducts (products);
    }

    // Asks the service for the package file and measures it on disk. The half-way cut and the
    // overlong length are worked out from this real size, as a case may request 0 and still need a
    // length to compare with.
    std::int64_t packageSize (const std::string& id)
    {
        std::string file, digest;
        EXPECT_TRUE (service.packageFor (id, file, digest));
        return juce::File (juce::String (file)).getSize();
    }

    // Looks at the top level of the folder only; getNumberOfChildFiles doesn't go into subfolders.
    int leftoverZips() const { return tmp.getNumberOfChildFiles (juce::File::findFiles, "*.zip"); }

    // The raw text, so that a comparison also notices changed spacing or order. A file that can't
    // be read gives an empty text.
    juce::String registryText() const { return products::installedRegistryFile().loadFileAsString(); }

    void seedRegistry()
    {
        // createDirectory makes missing parents as well and reports success for a folder that
        // already exists, so it doesn't matter whether something created the data folder earlier.
        ASSERT_TRUE (products::installedRegistryFile().getParentDirectory().createDirectory());
        ASSERT_TRUE (products::installedRegistryFile().replaceWithText (seededRegistry));
    }
};

// What the callbacks of one job reported, filled in while the message loop is pumped.
struct Outcome
{
    // `busyWhileDone` starts as true, so a completion that never ran can't pass the check that the
    // installer was idle by then.
    bool done = false, ok = false, busyWhileDone = true;
    juce::String text;
    std::vector<double> progress;
};

// Starts a job and returns at once. Both callbacks share ownership of the outcome, so one that
// runs after a failed assertion has left the test still writes to live memory. The installer is
// held by reference and has to outlive its completion.
std::shared_ptr<Outcome> startJob (install::Installer& installer, const juce::String& id, const juce::var& credential)
{
    auto outcome = std::make_shared<Outcome>();
    // The result of findProduct is dereferenced unchecked, so `id` has to be in the product table.
    installer.start (
        *products::findProduct (id), credential, [outcome] (double f)
        { outcome->progress.push_back (f); },
        [outcome, &installer] (bool ok, const juce::String& text)
        {
            outcome->done = true;
            outcome->ok = ok;
            outcome->text = text;
            // Read inside the completion, where a caller may want to start the next job. A check
            // made after the callback returned couldn't tell whether the installer was idle in
            // time.
            outcome->busyWhileDone = installer.isBusy();
        });
    return outcome;
}

// Runs a job to its end and returns a copy of the outcome, taken once its reports have been
// delivered. It waits up to 60 s for the completion and 30 s for the thread; a timeout is recorded
// as a failure and the partial outcome still comes back.
Outcome runJob (install::Installer& installer, const juce::String& id, const juce::var& credential)
{
    auto outcome = startJob (installer, id, credential);
    EXPECT_TRUE (pumpUntil ([&]
                            { return outcome->done; },
                            60000));
    // Reports still on their way after `onDone` would break its promise to be last: once the
    // worker has returned, everything it posted is queued before this round trip.
    EXPECT_TRUE (pumpUntil ([&]
                            { return ! installer.isThreadRunning(); },
                            30000));
    EXPECT_TRUE (testsupport::pumpPosted());
    return *outcome;
}

// Both bounds are exclusive, and an empty list passes, as it comes from a job that failed before
// it received a byte.
bool onlyBetween (const std::vector<double>& values, double low, double high)
{
    return std::all_of (values.begin(), values.end(), [=] (double v)
                        { return v > low && v < high; });
}
} // namespace

TEST_F (InstallServiceTest, InstallsRecordsAndReportsProgressInOrder)
{
    // One MiB, so that the transfer takes long enough to report progress along the way.
    setPackageSize ("kv-dust", 1 << 20);
    seedRegistry();
    install::Installer installer (baseUrl());

    auto outcome = runJob (installer, "kv-dust", credential);

    ASSERT_TRUE (outcome.ok) << outcome.text;
    // On success the completion's text is the installed version; on failure it is the message for
    // the user.
    EXPECT_EQ (outcome.text, juce::String (catalogueVersion ("kv-dust")));
    EXPECT_FALSE (outcome.busyWhileDone);
    EXPECT_FALSE (installer.isBusy());

    // Four means at least one report ahead of the last three: 0.9 for the end of the transfer,
    // then 0.95 and 1.0 for the steps after it. The sorted check allows equal neighbours but no
    // step back.
    ASSERT_GE (outcome.progress.size(), 4u);
    EXPECT_TRUE (std::is_sorted (outcome.progress.begin(), outcome.progress.end()));
    EXPECT_DOUBLE_EQ (outcome.progress[outcome.progress.size() - 3], 0.9);
    EXPECT_DOUBLE_EQ (outcome.progress[outcome.progress.size() - 2], 0.95);
    EXPECT_DOUBLE_EQ (outcome.progress.back(), 1.0);

    EXPECT_TRUE (vst3.getChildFile ("KV-Dust.vst3").isDirectory());
    EXPECT_EQ (products::installedVersion ("kv-dust"), juce::String (catalogueVersion ("kv-dust")));
    // The new version takes the place of 0.1.0 in the same position, and the member for kv-5l is
    // left alone.
    EXPECT_EQ (products::installedRegistryFile().loadFileAsString(),
               "{\"kv-5l\": \"0.9.0\", \"kv-dust\": \"" + juce::String (catalogueVersion ("kv-dust")) + "\"}");
    EXPECT_EQ (leftoverZips(), 0);

    auto requests = service.requests();
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].method, "POST");
    EXPECT_EQ (requests[0].path, "/v1/download");
    EXPECT_EQ (requests[0].header ("Content-Type"), "application/json");
    // Compared as raw text, so member order and spacing are part of the check. The credential's
    // two parts go out beside the product and the platform, not wrapped in an object of their own.
    EXPECT_EQ (juce::String (requests[0].body),
               "{\"body\": " + juce::JSON::toString (credential["body"]) + ", \"sig\": "
                   + juce::JSON::toString (credential["sig"]) + ", \"product\": \"kv-dust\", \"platform\": \"linux\"}");
}

TEST_F (InstallServiceTest, AcceptsAnUpperCaseDigest)
{
    // A comparison that minded upper and lower case would end this like a wrong digest, with the
    // message about a damaged file.
    devservice::Fault fault;
    fault.upperCaseDigest = true;
    service.addFault ("/v1/download", fault);
    install::Installer installer (baseUrl());

    auto outcome = runJob (installer, "kv-dust", credential);

    EXPECT_TRUE (outcome.ok) << outcome.text;
    EXPECT_TRUE (vst3.getChildFile ("KV-Dust.vst3").isDirectory());
}

TEST_F (InstallServiceTest, WithoutLengthReportsNoTransferProgressAndSkipsTheSizeCheck)
{
    setPackageSize ("kv-dust", 1 << 20);
    devservice::Fault fault;
    fault.noLength = true;
    service.addFault ("/v1/download", fault);
    install::Installer installer (baseUrl());

    auto outcome = runJob (installer, "kv-dust", credential);

    ASSERT_TRUE (outcome.ok) << outcome.text;
    // Without a total there is no fraction of the transfer to work out, so the two reports from
    // after the transfer are all that is left; even the 0.9 at its end is missing.
    EXPECT_EQ (outcome.progress, (std::vector<double> { 0.95, 1.0 }));
}

TEST_F (InstallServiceTest, WithoutVersionDeletesTheRegistryMemberAndShowsTheBlankVersion)
{
    seedRegistry();
    devservice::Fault fault;
    fault.noVersion = true;
    service.addFault ("/v1/download", fault);
    install::Installer installer (baseUrl());
    ProductModel queue (installer, [this]
                        { return credential; });
    // Turns each piece of news into its status line, so the test sees the words a user would read,
    // not just the news itself.
    struct : ProductModel::Listener
    {
        juce::StringArray messages;
        void jobNews (const JobNews& news) override { messages.add (jobmessages::statusLine (news).text); }
    } window;
    auto& messages = window.messages;
    queue.addListener (&window);

    queue.enqueue ("kv-dust");
    // The current id goes blank when the job is over. As one product was queued, that is the end
    // of the run.
    ASSERT_TRUE (pumpUntil ([&]
                            { return queue.currentInstallId().isEmpty(); },
                            60000));

    // The two spaces after the second "KV-Dust" are where the empty version stands in the
    // sentence.
    EXPECT_EQ (messages, (juce::StringArray { "Installing KV-Dust...", "KV-Dust  installed. Rescan plug-ins in your DAW." }));
    // The old 0.1.0 has to go: kept, it would describe a bundle that has just been replaced.
    EXPECT_EQ (registryText(), "{\"kv-5l\": \"0.9.0\"}");
    // A bundle without a recorded version reads as "?", whereas a product without a bundle reads
    // as an empty text, as the queue tests below expect.
    EXPECT_EQ (products::installedVersion ("kv-dust"), "?");
}

//==============================================================================
// Every way a download can fail leaves the same state behind: no temporary file, no
// bundle placed, the registry as it was.

enum class Breakage
{
    serviceFault,
    serviceDown,
    temporaryFolderIsAFile,
    diskFullWhileWriting,
    diskFullOnFlush,
};

struct FailureCase
{
    // Becomes part of the test's name, so it has to be unique in the list and made of letters,
    // digits and underscores.
    const char* name;
    Breakage breakage;
    devservice::Fault fault;
    // The size requested from the service. 0 stands in the rows whose outcome doesn't depend on
    // it.
    std::int64_t packageSize;
    const char* message;
};

// googletest finds this overload through the argument's type; without it a failing case would be
// printed as the raw bytes of the struct.
void PrintTo (const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

// With an empty `error` the message falls back to the status number: 500 and "" end as "Download
// failed (500).", while 401 with a code shows the code in the brackets instead.
devservice::Fault statusFault (int status, const char* error)
{
    devservice::Fault f;
    f.status = status;
    f.error = error;
    return f;
}

// Makes a fault with several fields set usable as one expression in a parameter list. `change`
// gets a fault with default values and sets what the case needs.
devservice::Fault bodyFault (std::function<void (devservice::Fault&)> change)
{
    devservice::Fault f;
    change (f);
    return f;
}

// Stand-ins for sizes that depend on the package built, filled in by the test.
constexpr std::int64_t halfThePackage = -2;
// Belongs to `announcedLength`, as the value above belongs to `cutAfterBytes`. Being negative,
// neither can be mistaken for a real byte count.
constexpr std::int64_t moreThanThePackage = -3;

class DownloadFailureTest : public InstallServiceTest, public ::testing::WithParamInterface<FailureCase>
{
};

TEST_P (DownloadFailureTest, EndsWithItsMessageAndLeavesNothingBehind)
{
    const auto& c = GetParam();
    seedRegistry();
    // An earlier bundle must survive a failed download untouched.
    auto oldBundle = vst3.getChildFile ("KV-Dust.vst3/Contents/old.txt");
    ASSERT_TRUE (oldBundle.create());

    // Has to come before the two replacements below, which measure the package that results from
    // this size.
    setPackageSize ("kv-dust", c.packageSize);
    auto fault = c.fault;
    // A package of 1048576 bytes is cut after 524288, so the client has a good part of the body
    // but not the end.
    if (fault.cutAfterBytes == halfThePackage)
        fault.cutAfterBytes = packageSize ("kv-dust") / 2;
    // The body arrives whole but ends 100 bytes short of the announced length, which the client
    // can't tell from a lost connection.
    if (fault.announcedLength == moreThanThePackage)
        fault.announcedLength = packageSize ("kv-dust") + 100;

    install::PackageDownload::Settings settings;
    // Declared outside the switch so that the changed TMPDIR is still in force when the job runs
    // further down.
    std::unique_ptr<ScopedEnv> brokenTmp;
    RefusingPort refusing;
    auto url = baseUrl();
    // Twice: the stand-in serves no validator, so a cut gets one fresh request.
    if (c.breakage != Breakage::serviceDown)
        for (int i = 0; i < 2; ++i)
            service.addFault ("/v1/download", fault);
    switch (c.breakage)
    {
        case Breakage::serviceFault:
            break;
        case Breakage::serviceDown:
            // Port 0 would mean that binding failed, and then the URL would not lead to a refused
            // connection.
            ASSERT_NE (refusing.port, 0);
            url = refusing.url();
            break;
        case Breakage::temporaryFolderIsAFile:
            // Nothing can be opened below a plain file, not even by root, for whom a folder
            // without write permission would be no obstacle.
            ASSERT_TRUE (temp.file ("not-a-folder").replaceWithText ("x"));
            brokenTmp = std::make_unique<ScopedEnv> ("TMPDIR", envPath (temp.file ("not-a-folder")).toRawUTF8());
            break;
        // Both cases write to the same full device, and the package size decides which call fails.
        // 300000 bytes overrun the stream's 16384-byte buffer, so a write hits the device during
        // the transfer. 4000 bytes fit into the buffer and reach the device at the flush.
        case Breakage::diskFullWhileWriting:
        case Breakage::diskFullOnFlush:
            if (! juce::File ("/dev/full").exists())
                GTEST_SKIP() << "no full device on this system";
            // Ignores the file it is asked to open. Opening /dev/full succeeds, but writing to it
            // fails for lack of space, so the error shows up after the open.
            settings.openOutput = [] (const juce::File&)
            { return std::make_unique<juce::FileOutputStream> (juce::File ("/dev/full"), 16384); };
            break;
    }

    install::Installer installer (url, settings);
    auto outcome = runJob (installer, "kv-dust", credential);

    EXPECT_FALSE (outcome.ok);
    EXPECT_EQ (outcome.text, juce::String (c.message));
    EXPECT_FALSE (outcome.busyWhileDone);
    // onlyBetween excludes its bounds, so the tiny addition lets 0.9 itself through: a wrong
    // digest can't be known before the whole body is in.
    EXPECT_TRUE (onlyBetween (outcome.progress, 0.0, 0.9 + 1e-9)) << "no 0.95 or 1.0 after a failure";
    EXPECT_EQ (leftoverZips(), 0);
    EXPECT_TRUE (oldBundle.existsAsFile());
    // The one child is the old bundle's Contents folder. A second one would mean that parts of the
    // failed download were placed beside it.
    EXPECT_EQ (vst3.getChildFile ("KV-Dust.vst3").getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    EXPECT_EQ (registryText(), seededRegistry);
}

// The cut rows expect the same message with and without a digest, so missing bytes have to be
// noticed before a digest is compared; otherwise the first would say "damaged". In the busy row
// the 600 seconds of `retryAfter` turn into 10 minutes. The lambda at the end builds the test
// names.
INSTANTIATE_TEST_SUITE_P (
    EveryRow, DownloadFailureTest,
    ::testing::Values (
        FailureCase { "NoConnection", Breakage::serviceDown, {}, 0, "Couldn't reach OSKEL AUDIO. Check your internet connection." },
        FailureCase { "NotOwned", Breakage::serviceFault, statusFault (403, "NOT_OWNED"), 0,
                      "KV-Dust isn't in your account." },
        // Over plain http anyone on the path could swap the package and drop the header.
        FailureCase { "WithoutDigestOverPlainHttp", Breakage::serviceFault, bodyFault ([] (auto& f)
                                                                                       { f.noDigest = true; }),
                      0, "The downloaded file is damaged. Please try again." },
        FailureCase { "Busy", Breakage::serviceFault, bodyFault ([] (auto& f)
                                                                 { f.status = 429; f.retryAfter = "600"; }),
                      0, "Download failed (429). The service is busy. Try again in 10 minutes." },
        FailureCase { "ProxyWantsAPassword", Breakage::serviceFault, statusFault (407, ""), 0,
                      "Download failed (407). The proxy server asks for a user name and password." },
        FailureCase { "OtherCode", Breakage::serviceFault, statusFault (401, "INVALID_LICENSE"), 0,
                      "Download failed (INVALID_LICENSE)." },
        FailureCase { "NoCodeNotJson", Breakage::serviceFault, statusFault (500, ""), 0, "Download failed (500)." },
        FailureCase { "TemporaryFileCannotOpen", Breakage::temporaryFolderIsAFile, {}, 0, "Couldn't write a temporary file." },
        // Without a digest nothing but the checked writes would notice.
        FailureCase { "WriteFails", Breakage::diskFullWhileWriting, bodyFault ([] (auto& f)
                                                                               { f.noDigest = true; }),
                      300000,
                      "Couldn't write a temporary file." },
        FailureCase { "FlushFails", Breakage::diskFullOnFlush, bodyFault ([] (auto& f)
                                                                          { f.noDigest = true; }),
                      4000,
                      "Couldn't write a temporary file." },
        FailureCase { "CutHalfWay", Breakage::serviceFault,
                      bodyFault ([] (auto& f)
                                 { f.cutAfterBytes = halfThePackage; }),
                      1 << 20,
                      "The download was interrupted. Please try again." },
        FailureCase { "CutHalfWayWithoutDigest", Breakage::serviceFault,
                      bodyFault ([] (auto& f)
                                 { f.cutAfterBytes = halfThePackage; f.noDigest = true; }),
                      1 << 20,
                      "The download was interrupted. Please try again." },
        FailureCase { "LongerLengthAnnounced", Breakage::serviceFault,
                      bodyFault ([] (auto& f)
                                 { f.announcedLength = moreThanThePackage; }),
                      200000,
                      "The download was interrupted. Please try again." },
        FailureCase { "WrongDigest", Breakage::serviceFault, bodyFault ([] (auto& f)
                                                                        { f.wrongDigest = true; }),
                      1 << 20, "The downloaded file is damaged. Please try again." }),
    [] (const auto& testCase)
    { return std::string (testCase.param.name); });

TEST (PackageDownloadLength, ReadsTheLeadingNumberOnly)
{
    struct Case
    {
        const char* text;
        juce::int64 expected;
    };
    // Leading blanks and a sign are accepted and reading stops at the first character that isn't a
    // digit, so "12abc" gives 12 and "4 2" gives 4. No digits at all give 0. The last value is 2
    // to the power of 33 and would not survive a 32-bit integer.
    for (auto c : { Case { "1048576", 1048576 }, Case { "  42", 42 }, Case { "+7", 7 }, Case { "-5", -5 },
                    Case { "12abc", 12 }, Case { "", 0 }, Case { "abc", 0 }, Case { "4 2", 4 },
                    Case { "8589934592", 8589934592LL } })
        EXPECT_EQ (network::parseLength (c.text), c.expected) << "\"" << c.text << "\"";
}

//==============================================================================
// Stopping and the end of the owner.

struct StopCase
{
    const char* name;
    devservice::Fault fault;
    // True where the service sends part of the body before it stalls; the test then waits for a
    // progress report before it stops the worker.
    bool bytesArriveFirst;
};

void PrintTo (const StopCase& c, std::ostream* os)
{
    *os << c.name;
}

class StopDuringDownloadTest : public InstallServiceTest, public ::testing::WithParamInterface<StopCase>
{
};

// The service holds back longer than the destructor's limit, so only an aborted wait
// lets the thread end by itself; `stopThread` reports a thread it had to kill.
TEST_P (StopDuringDownloadTest, EndsTheWorkerWithoutKillingIt)
{
    // 4194304 bytes, sixteen times the 262144 after which the MidBody case stalls, so the transfer
    // can't be over when the stop comes.
    setPackageSize ("kv-dust", 4 << 20);
    service.addFault ("/v1/download", GetParam().fault);
    seedRegistry();
    install::Installer installer (baseUrl());

    auto outcome = startJob (installer, "kv-dust", credential);
    // The stop has to meet a worker that waits for the answer. Without this it could come before
    // the request went out, and the test would pass without trying the blocked wait.
    ASSERT_TRUE (service.waitForRequests ("/v1/download", 1, 10000));
    const auto firstBytes = [&]
    { return ! outcome->progress.empty(); };
    if (GetParam().bytesArriveFirst)
    {
        // The progress callback runs while the message loop is pumped, so a plain wait would never
        // see the list fill.
        ASSERT_TRUE (pumpUntil (firstBytes));
    }
    // The service has sent all it will before its stall: the worker waits for more.
    if (const auto stall = GetParam().fault.stallAfterBytes; stall >= 0)
    {
        ASSERT_TRUE (testsupport::waitFor ([&]
                                           { return service.bodyBytesSent() >= stall; }));
    }

    // The limit of 5000 ms is far below the 30000 ms that the first case holds back, so the worker
    // can't just sit the delay out.
    EXPECT_TRUE (installer.stopThread (5000)) << "the worker had to be killed";
    // The worker has ended, but its completion is still in the message queue and needs pumping to
    // arrive.
    ASSERT_TRUE (pumpUntil ([&]
                            { return outcome->done; }));
    EXPECT_EQ (outcome->text, "Cancelled.");
    EXPECT_EQ (leftoverZips(), 0);
    // No earlier bundle was made in this test, so even an empty folder here would come from the
    // stopped job.
    EXPECT_FALSE (vst3.getChildFile ("KV-Dust.vst3").exists());
    EXPECT_EQ (registryText(), seededRegistry);
}

INSTANTIATE_TEST_SUITE_P (
    Blocked, StopDuringDownloadTest,
    ::testing::Values (StopCase { "WaitingForTheFirstBytes", bodyFault ([] (auto& f)
                                                                        { f.chunkDelayMs = 30000; }),
                                  false },
                       StopCase { "MidBody", bodyFault ([] (auto& f)
                                                        { f.stallAfterBytes = 256 * 1024; }),
                                  true }),
    [] (const auto& testCase)
    { return std::string (testCase.param.name); });

// Where the worker waits once the package is in: for the install lock, which another
// install holds, or between the entries of a package with many files.
struct LaterStopCase
{
    const char* name;
    bool lockHeldElsewhere;
    // The number of files in a package the test builds itself; 0 keeps the service's own package.
    int packageFiles;
};

void PrintTo (const LaterStopCase& c, std::ostream* os)
{
    *os << c.name;
}

class StopAfterTheDownloadTest : public InstallServiceTest, public ::testing::WithParamInterface<LaterStopCase>
{
};

TEST_P (StopAfterTheDownloadTest, EndsWithinTheBoundAndLeavesTheOldBundle)
{
    const int files = GetParam().packageFiles;
    if (files > 0)
    {
        // 1500 entries of 512 bytes each keep the unpacking busy with many small steps, which
        // leaves many places for the stop to fall between two of them.
        testsupport::ZipBuilder zip;
        for (int i = 0; i < files; ++i)
            zip.file ("KV-Dust.vst3/Contents/Resources/part-" + juce::String (i), juce::String::repeatedString ("x", 512));
        // Written into the outer temporary folder, not into `tmp`, where it would be counted as a
        // file the installer left behind.
        service.servePackageFile ("kv-dust", zip.writeTo (temp.file ("many.zip")).getFullPathName().toStdString());
    }
    seedRegistry();
    // The new package has no file of this name, so its presence tells afterwards which of the two
    // bundles is in place.
    auto old = vst3.getChildFile ("KV-Dust.vst3/Contents/old");
    ASSERT_TRUE (old.create().wasOk());

    platform::FileLock elsewhere;
    if (GetParam().lockHeldElsewhere)
    {
        // Taken before the job starts and not given back in this test, so the worker can't get
        // past its wait for the lock.
        ASSERT_TRUE (elsewhere.acquire (install::installLockFile(), 0));
    }

    // Unpacked from the file, so the stop falls between its entries; the unpacking as
    // the package arrives is stopped in the download's own tests.
    install::PackageDownload::Settings settings;
    settings.unpackWhileDownloading = files == 0;
    install::Installer installer (baseUrl(), settings);
    auto outcome = startJob (installer, "kv-dust", credential);
    // The package has been received once this state is reached, so the stop tests what comes after
    // the transfer.
    ASSERT_TRUE (pumpUntil ([&]
                            { return installer.state() == install::Installer::State::placing; },
                            30000));
    if (GetParam().lockHeldElsewhere)
    {
        // Still waiting, the lock file open beside the holder's: the lock is not ours to
        // take. A worker that gave up on it would end in the lock's message, not "Cancelled.".
        ASSERT_TRUE (pumpUntil ([&]
                                { return testsupport::openDescriptorsOf (install::installLockFile()) >= 2; },
                                30000));
        // The worker is still waiting, neither finished nor back to idle, when the stop is sent.
        EXPECT_EQ (installer.state(), install::Installer::State::placing);
    }

    const auto asked = juce::Time::getMillisecondCounterHiRes();
    EXPECT_TRUE (installer.stopThread (5000)) << "the worker had to be killed";
    const auto stopMs = juce::Time::getMillisecondCounterHiRes() - asked;
    // The time is recorded for information; what can fail the test is the 5000 ms limit of
    // stopThread.
    RecordProperty ("stop_ms", std::to_string ((int) stopMs));
    std::printf ("the worker ended %.1f ms after the stop\n", stopMs);
    ASSERT_TRUE (pumpUntil ([&]
                            { return outcome->done; }));
    // With the lock held elsewhere the job can't have finished, so one outcome is possible. In the
    // other case the stop may come just after the last entry, and then a completed install is
    // right as well, which is why both results are checked below.
    if (GetParam().lockHeldElsewhere)
    {
        EXPECT_EQ (outcome->text, "Cancelled.");
    }
    // One whole bundle, old or new, and the registry to match.
    if (! outcome->ok)
    {
        EXPECT_TRUE (old.existsAsFile()) << "the old bundle went";
        EXPECT_EQ (registryText(), seededRegistry);
    }
    else
    {
        // The new bundle replaces the old one and is not merged into it, and the count shows that
        // no entry is missing.
        EXPECT_FALSE (old.exists());
        EXPECT_EQ (vst3.getChildFile ("KV-Dust.vst3/Contents/Resources").getNumberOfChildFiles (juce::File::findFiles), files);
    }
    EXPECT_EQ (leftoverZips(), 0);
    // Counts folders too, since a leftover work folder would escape the search for zip files.
    EXPECT_EQ (tmp.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0) << "the run's work folder stayed";
}

INSTANTIATE_TEST_SUITE_P (Waiting, StopAfterTheDownloadTest,
                          ::testing::Values (LaterStopCase { "ForTheInstallLock", true, 0 },
                                             LaterStopCase { "BetweenUnpackedEntries", false, 1500 }),
                          [] (const auto& testCase)
                          { return std::string (testCase.param.name); });

TEST_F (InstallServiceTest, CancelEndsTheDownloadAndKeepsTheOldBundle)
{
    setPackageSize ("kv-dust", 4 << 20);
    service.addFault ("/v1/download", bodyFault ([] (auto& f)
                                                 { f.stallAfterBytes = 256 * 1024; }));
    seedRegistry();
    auto old = vst3.getChildFile ("KV-Dust.vst3/Contents/old");
    ASSERT_TRUE (old.create().wasOk());
    install::Installer installer (baseUrl());

    // Nothing to cancel while idle.
    installer.cancel();
    // A cancel that was remembered here would end the job started further down before it got to
    // download anything.
    EXPECT_EQ (installer.state(), install::Installer::State::idle);

    // Taken after the old bundle was made, so that it serves twice: to notice the staging folder
    // appear and to prove that it went again.
    const auto vst3Before = testsupport::treeOf (vst3);
    auto outcome = startJob (installer, "kv-dust", credential);
    ASSERT_TRUE (pumpUntil ([&]
                            { return ! outcome->progress.empty(); }));
    // The first entries are unpacked into a staging folder while the rest is awaited.
    ASSERT_TRUE (pumpUntil ([&]
                            { return testsupport::treeOf (vst3).size() > vst3Before.size(); }));
    // The state is still downloading although entries are already being unpacked: both go on at
    // once while the body arrives.
    ASSERT_EQ (installer.state(), install::Installer::State::downloading);
    installer.cancel();
    // cancel() only asks. The state changes at once, while the worker ends in its own time and the
    // completion arrives through the pump below.
    EXPECT_EQ (installer.state(), install::Installer::State::cancelling);
    ASSERT_TRUE (pumpUntil ([&]
                            { return outcome->done; }));
    EXPECT_FALSE (outcome->ok);
    EXPECT_EQ (outcome->text, "Cancelled.");
    EXPECT_EQ (installer.state(), install::Installer::State::idle);
    EXPECT_TRUE (old.existsAsFile());
    // Compares the whole tree, so a staging folder is noticed whatever its name.
    EXPECT_EQ (testsupport::treeOf (vst3), vst3Before) << "no staging folder left";
    EXPECT_EQ (registryText(), seededRegistry);
    EXPECT_EQ (tmp.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);

    // The next job runs as usual.
    service.clearFaults();
    auto next = runJob (installer, "kv-dust", credential);
    EXPECT_TRUE (next.ok) << next.text;
}

TEST_F (InstallServiceTest, ReportsPendingWhenTheInstallerGoesAreDropped)
{
    RefusingPort refusing;
    // Lives outside the inner block because the callbacks refer to it, and the pumping that could
    // still run them comes after the installer is gone.
    bool called = false;
    {
        install::Installer installer (refusing.url());
        installer.start (
            *products::findProduct ("kv-dust"), credential, [&] (double)
            { called = true; },
            [&] (bool, const juce::String&)
            { called = true; });
        // The job fails at once and posts its completion; nothing is pumped before the end.
        ASSERT_TRUE (testsupport::waitFor ([&]
                                           { return ! installer.isThreadRunning(); }));
    }
    // Delivers what was still queued. A posted report must notice that its installer no longer
    // exists and call nothing.
    ASSERT_TRUE (testsupport::pumpPosted());
    EXPECT_FALSE (called);
}

//==============================================================================
// The queue.

class InstallQueueTest : public InstallServiceTest,
                         private ProductModel::Listener
{
protected:
    // Declared before `queue`, which holds a reference to it.
    std::unique_ptr<install::Installer> serviceInstaller;
    juce::StringArray messages, errors;
    std::map<juce::String, double> progress;
    int changes = 0;
    std::unique_ptr<ProductModel> queue;

    void SetUp() override
    {
        // The base has to run first: the installer needs the service's address and the account
        // needs its license text.
        InstallServiceTest::SetUp();
        serviceInstaller = std::make_unique<install::Installer> (baseUrl());
        // The credential is fetched through a function, so the model asks for it when it needs it
        // instead of keeping a copy from here.
        queue = std::make_unique<ProductModel> (*serviceInstaller, [this]
                                                { return credential; });
        queue->addListener (this);
        devservice::Account account;
        account::AccountSnapshot owner = account::AccountSnapshot::fromRecord (jsontext::parse (service.makeLicenseText (account)));
        queue->setAccount (owner);
        products::CatalogueMap catalogue;
        for (auto& p : products::productTable())
        {
            // juce::var counts references to the object, so it is freed with the last var that
            // holds it and needs no delete here.
            auto* entry = new juce::DynamicObject();
            entry->setProperty ("version", juce::String (catalogueVersion (p.id.toStdString())));
            catalogue[p.id] = juce::var (entry);
        }
        // Runs before the model sees the catalogue, so a derived fixture can change entries
        // without the model having to handle an update.
        customise (catalogue);
        queue->setCatalogue (catalogue, true);
    }

    // The queue goes first because it refers to the installer, and both go while the service and
    // this listener still exist.
    void TearDown() override
    {
        queue.reset();
        serviceInstaller.reset();
    }

    virtual void customise (products::CatalogueMap&) {}

    // `errors` is the part of `messages` that is shown as an error. "Cancelled." is in the first
    // list only.
    void jobNews (const JobNews& news) override
    {
        const auto line = jobmessages::statusLine (news);
        messages.add (line.text);
        if (line.isError)
            errors.add (line.text);
    }
    void modelChanged() override { ++changes; }
    // Keeps just the last value per product; earlier ones are overwritten.
    void productChanged (const ProductState& state) override { progress[state.product.id] = state.progress; }

    // The id has to be a known product, as the result of find is dereferenced. The value is 0.0
    // when a job has just started and -1.0 when none is running.
    double progressOf (const char* id) const { return queue->find (id)->progress; }

    // Both parts are needed: the queue is already empty while the last job is still running. The
    // 60 s cover the jobs together, not each of them.
    bool drained()
    {
        return pumpUntil ([&]
                          { return queue->currentInstallId().isEmpty() && queue->queued().isEmpty(); },
                          60000);
    }

    // Lists requests in the order they came in, whether or not they succeeded, so a failed or
    // cancelled download is in it too.
    std::vector<std::string> downloadedProducts() const
    {
        std::vector<std::string> ids;
        for (auto& r : service.requests())
            if (r.path == "/v1/download")
                ids.push_back (jsontext::parse (r.body)["product"].toString().toStdString());
        return ids;
    }

    /** Every product except these three is installed at the catalogue's version. */
    void onlyThreeToInstall()
    {
        // A product counts as up to date when its bundle exists and the recorded version equals
        // the catalogue's, so both are made here. That leaves kv-dust, kv-700t and kv-glue, which
        // installAll takes in this order.
        for (auto& p : products::productTable())
            if (p.id != "kv-dust" && p.id != "kv-700t" && p.id != "kv-glue")
            {
                ASSERT_TRUE (vst3.getChildFile (p.name + ".vst3").createDirectory());
                products::recordInstalledVersion (p.id, catalogueVersion (p.id.toStdString()));
            }
        // A bundle without a recorded version counts as needing an install.
        ASSERT_TRUE (vst3.getChildFile ("KV-700T.vst3").createDirectory());
    }
};

TEST_F (InstallQueueTest, InstallAllRunsThreeJobsOneAfterTheOther)
{
    onlyThreeToInstall();

    queue->installAll();

    // Nothing has been pumped yet: installAll has started the first job by itself, and the other
    // two wait.
    EXPECT_EQ (queue->currentInstallId(), "kv-dust");
    EXPECT_EQ (queue->queued(), (juce::StringArray { "kv-700t", "kv-glue" }));
    EXPECT_EQ (progressOf ("kv-dust"), 0.0);
    EXPECT_EQ (queue->find ("kv-700t")->job, ProductState::Job::queued);
    ASSERT_TRUE (drained());

    auto version = [this] (const char* id)
    { return juce::String (catalogueVersion (id)); };
    EXPECT_EQ (messages, (juce::StringArray { "Installing KV-Dust...",
                                              "KV-Dust " + version ("kv-dust") + " installed. Rescan plug-ins in your DAW.",
                                              "Installing KV-700T...",
                                              "KV-700T " + version ("kv-700t") + " installed. Rescan plug-ins in your DAW.",
                                              "Installing KV-Glue...",
                                              "KV-Glue " + version ("kv-glue") + " installed. Rescan plug-ins in your DAW." }));
    EXPECT_TRUE (errors.isEmpty());
    EXPECT_EQ (downloadedProducts(), (std::vector<std::string> { "kv-dust", "kv-700t", "kv-glue" }));
    for (auto id : { "kv-dust", "kv-700t", "kv-glue" })
    {
        EXPECT_EQ (products::installedVersion (id), version (id)) << id;
        EXPECT_EQ (progressOf (id), -1.0) << id;
        EXPECT_EQ (queue->find (id)->job, ProductState::Job::idle) << id;
    }

    // With everything current there is no job to start, so the message is there at once without
    // pumping.
    queue->installAll();
    EXPECT_EQ (messages[messages.size() - 1], "Everything you own is already installed and up to date.");
    EXPECT_FALSE (serviceInstaller->isBusy());
}

TEST_F (InstallQueueTest, TheSameProductQueuedTwiceIsQueuedOnce)
{
    // This starts kv-dust at once, so it isn't in the queue when kv-5l is added. The second kv-5l
    // finds itself already waiting and changes nothing, and the last kv-dust goes in behind it.
    // Three downloads follow from four calls.
    queue->enqueue ("kv-dust");
    queue->enqueue ("kv-5l");
    queue->enqueue ("kv-5l");
    queue->enqueue ("kv-dust");

    EXPECT_EQ (queue->currentInstallId(), "kv-dust");
    // The running product is no longer in the queue, so a second press queues a reinstall.
    EXPECT_EQ (queue->queued(), (juce::StringArray { "kv-5l", "kv-dust" }));
    EXPECT_EQ (queue->find ("kv-dust")->job, ProductState::Job::downloading);
    ASSERT_TRUE (drained());
    EXPECT_EQ (downloadedProducts(), (std::vector<std::string> { "kv-dust", "kv-5l", "kv-dust" }));
}

TEST_F (InstallQueueTest, AFailureOfTheFirstEmptiesTheQueue)
{
    onlyThreeToInstall();
    // A fault is used up by one request, so the other two products would install if they were
    // tried. That makes the single request below proof that the queue was emptied.
    service.addFault ("/v1/download", statusFault (500, "OVERLOADED"));

    queue->installAll();
    ASSERT_TRUE (drained());

    EXPECT_EQ (messages, (juce::StringArray { "Installing KV-Dust...", "Download failed (OVERLOADED)." }));
    EXPECT_EQ (errors, (juce::StringArray { "Download failed (OVERLOADED)." }));
    EXPECT_EQ (downloadedProducts(), (std::vector<std::string> { "kv-dust" }));
    EXPECT_EQ (progressOf ("kv-dust"), -1.0);
    // The reason stays with the product after its job is over, while the products dropped from the
    // queue just return to idle.
    EXPECT_EQ (queue->find ("kv-dust")->failure.kind, install::JobFailure::Kind::serviceCode);
    EXPECT_EQ (queue->find ("kv-glue")->job, ProductState::Job::idle);
    EXPECT_EQ (products::installedVersion ("kv-dust"), "");
    EXPECT_EQ (products::installedVersion ("kv-glue"), "");
}

TEST_F (InstallQueueTest, CancelOfAQueuedProductTakesItOutAndTheRestGoesOn)
{
    onlyThreeToInstall();
    queue->installAll();
    // kv-700t hasn't started, so it simply leaves the queue: it never appears among the requests,
    // and the running kv-dust isn't disturbed.
    queue->cancel ("kv-700t");
    EXPECT_EQ (queue->queued(), (juce::StringArray { "kv-glue" }));
    EXPECT_EQ (queue->find ("kv-700t")->job, ProductState::Job::idle);
    // Idle products have nothing to cancel.
    queue->cancel ("kv-5l");
    queue->cancel ("kv-unknown");
    ASSERT_TRUE (drained());
    EXPECT_EQ (downloadedProducts(), (std::vector<std::string> { "kv-dust", "kv-glue" }));
    EXPECT_TRUE (errors.isEmpty());
}

TEST_F (InstallQueueTest, CancelOfTheRunningProductLetsTheQueueGoOn)
{
    onlyThreeToInstall();
    // Large enough that the download is stuck after 262144 of 4194304 bytes when the cancel comes.
    // The one fault is used up by kv-dust, so the next two downloads run normally.
    setPackageSize ("kv-dust", 4 << 20);
    service.addFault ("/v1/download", bodyFault ([] (auto& f)
                                                 { f.stallAfterBytes = 256 * 1024; }));
    queue->installAll();
    ASSERT_TRUE (pumpUntil ([&]
                            { return queue->find ("kv-dust")->receivedBytes > 0; }));
    EXPECT_EQ (queue->find ("kv-dust")->job, ProductState::Job::downloading);
    EXPECT_EQ (queue->find ("kv-dust")->totalBytes, 4 << 20);
    queue->cancel ("kv-dust");
    ASSERT_TRUE (drained());

    // Unlike a failure, a cancel leaves the queue alone, and the two waiting products are still
    // downloaded.
    EXPECT_EQ (downloadedProducts(), (std::vector<std::string> { "kv-dust", "kv-700t", "kv-glue" }));
    // The second message, right after "Installing KV-Dust...".
    EXPECT_EQ (messages[1], "Cancelled.");
    EXPECT_TRUE (errors.isEmpty()) << errors.joinIntoString ("\n");
    EXPECT_EQ (queue->find ("kv-dust")->failure.kind, install::JobFailure::Kind::cancelled);
    EXPECT_EQ (products::installedVersion ("kv-dust"), "");
    EXPECT_EQ (products::installedVersion ("kv-glue"), juce::String (catalogueVersion ("kv-glue")));
}

class InstallAllSelectionTest : public InstallQueueTest
{
    // Called from the base's SetUp. Each product is offered as 2.0.0, except kv-glue, whose empty
    // version makes it count as not listed.
    void customise (products::CatalogueMap& catalogue) override
    {
        for (auto& [id, entry] : catalogue)
            entry.getDynamicObject()->setProperty ("version", id == "kv-glue" ? juce::String() : juce::String ("2.0.0"));
    }
};

TEST_F (InstallAllSelectionTest, QueuesOwnedListedProductsWhoseVersionDiffers)
{
    devservice::Account account;
    // Starts from an empty list, so the account owns exactly what the loop adds: the whole product
    // table without kv-5l.
    account.products.clear();
    for (auto& p : products::productTable())
        if (p.id != "kv-5l")
            account.products.push_back (p.id.toStdString());
    queue->setAccount (account::AccountSnapshot::fromRecord (jsontext::parse (service.makeLicenseText (account))));
    ASSERT_TRUE (vst3.getChildFile ("KV-Dust.vst3").createDirectory());
    products::recordInstalledVersion ("kv-dust", "2.0.0");
    // A bundle without a recorded version, which is reason enough to install it.
    ASSERT_TRUE (vst3.getChildFile ("KV-700T.vst3").createDirectory());
    ASSERT_TRUE (vst3.getChildFile ("KV-Sibyl.vst3").createDirectory());
    // "2.0" differs from "2.0.0" as text, and that is enough to queue the product; the two are not
    // treated as the same number.
    products::recordInstalledVersion ("kv-sibyl", "2.0");

    queue->installAll();

    // kv-dust is current, kv-5l not owned, kv-glue not listed.
    EXPECT_EQ (queue->currentInstallId(), "kv-700t");
    // kv-tamer is here because it has no bundle at all. The jobs are not waited for; TearDown
    // takes down the queue and the installer with one still running.
    EXPECT_EQ (queue->queued(), (juce::StringArray { "kv-tamer", "kv-sibyl" }));
}

TEST_F (InstallQueueTest, IdsWithoutProductAreDroppedSilently)
{
    // The id is turned away before a job is made, so there is no message, no entry in the queue
    // and no request.
    queue->enqueue ("kv-unknown");

    EXPECT_FALSE (serviceInstaller->isBusy());
    EXPECT_TRUE (queue->queued().isEmpty());
    EXPECT_TRUE (queue->currentInstallId().isEmpty());
    EXPECT_TRUE (messages.isEmpty());
    EXPECT_EQ (service.requestCount ("/v1/download"), 0);
}
