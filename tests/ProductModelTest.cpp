/*
 * Checks what the user is told about an installation, and that the model behind those words passes
 * through the right stages. The first half is pure: TransferRate is fed times and byte counts, and
 * jobmessages turns hand-filled JobNews and ProductState values into sentences compared word for
 * word. The second half runs a real Installer and ProductModel against a local DevService, with
 * ModelWorld listening and recording while the message loop is pumped. Faults queued at the
 * service before the job starts decide how each download reply goes wrong.
 */
#include <gtest/gtest.h>

#include "core/SupportLog.h"
#include "install/Installer.h"
#include "install/PackageDownload.h"
#include "products/InstalledRegistry.h"
#include "support/Sandbox.h"
#include "support/TestSupport.h"
#include "text/JsonText.h"
#include "tools/dev-service/DevService.h"
#include "ui/main/JobMessages.h"
#include "ui/main/ProductModel.h"
#include "ui/main/TransferRate.h"

using testsupport::pumpUntil;
using testsupport::Sandbox;
using Kind = install::JobFailure::Kind;
using Job = ProductState::Job;

TEST (TransferRate, SaysNothingUntilSteadyThenTheRateOfTheLastSeconds)
{
    TransferRate rate;
    rate.add (0.0, 0);
    // Samples are a time in milliseconds and the total received so far, not the bytes since the
    // last sample.
    rate.add (1000.0, 1000000);
    EXPECT_EQ (rate.bytesPerSecond(), 0.0) << "one second is not steady yet";
    EXPECT_LT (rate.secondsLeft (10000000), 0.0);
    rate.add (2000.0, 2000000);
    EXPECT_DOUBLE_EQ (rate.bytesPerSecond(), 1.0e6);
    // secondsLeft takes the size of the whole file: 10,000,000 less the 2,000,000 received, at
    // 1,000,000 a second, is 8 seconds.
    EXPECT_DOUBLE_EQ (rate.secondsLeft (10000000), 8.0);
    // A stall shows within the window: the old fast seconds drop out.
    rate.add (6000.0, 2000000);
    // The count has stood at 2,000,000 since the 2000 ms sample, so the rate has to fall below
    // half of what it was.
    rate.add (7000.0, 2000000);
    EXPECT_LT (rate.bytesPerSecond(), 0.5e6);
    rate.restart();
    // After a restart one sample is again too little for a rate, even though the byte count
    // carries on from before.
    rate.add (8000.0, 2000000);
    EXPECT_EQ (rate.bytesPerSecond(), 0.0);
}

//==============================================================================
// The words: each failure kind's sentence, and the card's line in each job state.

struct FailureWords
{
    Kind kind;
    const char* sentence;
};

class FailureSentence : public ::testing::TestWithParam<FailureWords>
{
};

// Every row gets the same code, status and text, so a sentence that used a detail of another kind
// would show: only serviceCode may print OVERLOADED, only httpStatus 503, and only placement the
// text.
TEST_P (FailureSentence, IsTheDocumentedText)
{
    install::JobFailure failure;
    failure.kind = GetParam().kind;
    failure.code = "OVERLOADED";
    failure.status = 503;
    failure.text = "Couldn't unpack the installer.";
    JobNews news;
    news.kind = JobNews::Kind::failed;
    news.product = *products::findProduct ("kv-dust");
    news.failure = failure;
    const auto line = jobmessages::statusLine (news);
    EXPECT_EQ (line.text, juce::String (GetParam().sentence));
    // Cancelling is the user's own choice and is not shown as an error; every other kind is.
    EXPECT_EQ (line.isError, GetParam().kind != Kind::cancelled);
    // The status line and the download's own message must not drift apart, so both are held to the
    // same sentence.
    EXPECT_EQ (install::PackageDownload::messageFor (failure, "KV-Dust"), juce::String (GetParam().sentence));
}

// clang-format off
const FailureWords failureWords[] = {
    { Kind::cancelled,      "Cancelled." },
    { Kind::cantReach,      "Couldn't reach OSKEL AUDIO. Check your internet connection." },
    { Kind::cantWrite,      "Couldn't write a temporary file." },
    { Kind::interrupted,    "The download was interrupted. Please try again." },
    { Kind::notOwned,       "KV-Dust isn't in your account." },
    { Kind::serviceCode,    "Download failed (OVERLOADED)." },
    { Kind::httpStatus,     "Download failed (503)." },
    { Kind::tooLong,        "The downloaded file is damaged. Please try again." },
    { Kind::contentRange,   "The downloaded file is damaged. Please try again." },
    { Kind::transferCoding, "The downloaded file is damaged. Please try again." },
    { Kind::noDigest,       "The downloaded file is damaged. Please try again." },
    { Kind::digestMismatch, "The downloaded file is damaged. Please try again." },
    { Kind::placement,      "Couldn't unpack the installer." },
};
// clang-format on

INSTANTIATE_TEST_SUITE_P (Kinds, FailureSentence, ::testing::ValuesIn (failureWords),
                          [] (const auto& tested)
                          { return juce::String (install::JobFailure::logName (tested.param.kind)).retainCharacters ("abcdefghijklmnopqrstuvwxyz").toStdString(); });

struct CardLine
{
    const char* name;
    Job job;
    // A total of 0 means that the size is unknown; the line then gives only what was received, as
    // in "5.5 MB".
    juce::int64 received, total;
    // A rate of 0 and a negative secondsLeft mean "not known yet", and their parts are left out of
    // the line.
    double rate, secondsLeft;
    bool checkFailed;
    const char* line;
};

class CardJobLine : public ::testing::TestWithParam<CardLine>
{
};

// Times are rounded up: 16.1 seconds reads "17 s left", and 4000 seconds, which is 66.7 minutes,
// reads "1 h 7 min left". Sizes and rates are decimal, so 64000000 bytes are 64.0 MB.
TEST_P (CardJobLine, SaysWhatTheModelKnowsBesideTheDocumentedTexts)
{
    ProductState state;
    state.job = GetParam().job;
    state.receivedBytes = GetParam().received;
    state.totalBytes = GetParam().total;
    state.bytesPerSecond = GetParam().rate;
    state.secondsLeft = GetParam().secondsLeft;
    // With the clock passed in as 1200 below, 3800 ms remain, which the waiting row shows as 4 s.
    state.waitUntilMs = 5000.0;
    state.checkFailed = GetParam().checkFailed;
    // Set in every row, yet it may appear only when checkFailed is set and the job is idle. The
    // card starts its sentence with a capital, "It does not load", while the problem itself begins
    // in lower case so that it can follow "But" in the news.
    state.loadProblem = "it does not load: libfoo.so.3 is missing.";
    // The expected lines contain escaped UTF-8 bytes, so they have to be read with fromUTF8.
    EXPECT_EQ (jobmessages::cardJobLine (state, 1200.0), juce::String::fromUTF8 (GetParam().line));
}

// clang-format off
const CardLine cardLines[] = {
    { "Idle",                 Job::idle,        0,        0,        0,      -1,   false, "" },
    { "Queued",               Job::queued,      0,        0,        0,      -1,   false, "" },
    { "DownloadNotBegun",     Job::downloading, 0,        64000000, 0,      -1,   false, "" },
    { "DownloadNotSteady",    Job::downloading, 12400000, 64000000, 0,      -1,   false, "12.4 of 64.0 MB" },
    { "DownloadSteady",       Job::downloading, 12400000, 64000000, 3.2e6,  16.1, false, "12.4 of 64.0 MB  \xc2\xb7  3.2 MB/s  \xc2\xb7  17 s left" },
    { "DownloadSlowAndLong",  Job::downloading, 1000000,  64000000, 850e3,  4000, false, "1.0 of 64.0 MB  \xc2\xb7  850 kB/s  \xc2\xb7  1 h 7 min left" },
    { "DownloadWithoutSize",  Job::downloading, 5500000,  0,        0,      -1,   false, "5.5 MB" },
    { "Waiting",              Job::waiting,     5500000,  64000000, 0,      -1,   false, "Connection lost, continuing in 4 s" },
    { "Placing",              Job::placing,     0,        0,        0,      -1,   false, "" },
    { "Checking",             Job::checking,    0,        0,        0,      -1,   false, "Checking that it loads..." },
    { "DoesNotLoad",          Job::idle,        0,        0,        0,      -1,   true,  "It does not load: libfoo.so.3 is missing." },
    { "NextJobHidesVerdict",  Job::queued,      0,        0,        0,      -1,   true,  "" },
};
// clang-format on

INSTANTIATE_TEST_SUITE_P (States, CardJobLine, ::testing::ValuesIn (cardLines),
                          [] (const auto& tested)
                          { return std::string (tested.param.name); });

TEST (JobNewsWords, TheDocumentedSuccessWithWhatTheCheckFoundAndTheRunAfterIt)
{
    JobNews news;
    news.kind = JobNews::Kind::succeeded;
    news.product = *products::findProduct ("kv-glue");
    news.version = "1.3.5";
    EXPECT_EQ (jobmessages::statusLine (news).text, "KV-Glue 1.3.5 installed. Rescan plug-ins in your DAW.");
    news.version.clear();
    // An empty version leaves the blanks on both sides of it, hence the two spaces.
    EXPECT_EQ (jobmessages::statusLine (news).text, "KV-Glue  installed. Rescan plug-ins in your DAW.");
    news.version = "1.3.5";
    // A plug-in that was placed but does not load is still a success with a "But" sentence added,
    // which is why isError stays false below.
    news.loads = false;
    news.loadProblem = "it crashed while loading.";
    EXPECT_EQ (jobmessages::statusLine (news).text, "KV-Glue 1.3.5 installed. Rescan plug-ins in your DAW. But it crashed while loading.");
    // The totals of the whole run come last, after the sentences about this one product.
    news.runInstalled = 4;
    news.runNotLoading = { "KV-Dust", "KV-Glue" };
    const auto line = jobmessages::statusLine (news);
    EXPECT_TRUE (line.text.endsWith (" 4 installed; KV-Dust, KV-Glue do not load.")) << line.text;
    EXPECT_FALSE (line.isError);

    JobNews started;
    // The kind is left at its default, which reads as the start of a job.
    started.product = news.product;
    EXPECT_EQ (jobmessages::statusLine (started).text, "Installing KV-Glue...");
    JobNews nothing;
    nothing.kind = JobNews::Kind::nothingToDo;
    EXPECT_EQ (jobmessages::statusLine (nothing).text, "Everything you own is already installed and up to date.");
}

//==============================================================================
// The model against the stand-in service: the stages a job goes through, and the real
// reason of each damaged download in the support log.

namespace
{
// With ranges served, a cut download can be continued from where it stopped instead of starting
// over.
devservice::Options withRanges()
{
    devservice::Options options;
    options.ranges = true;
    return options;
}

// A service, an installer and a model wired together, recording what the model reports about
// kv-dust. The order of the members matters: the installer's initialiser starts the service, and
// the credential is made by it, so the service has to be declared before both. Destruction runs
// the other way, so the model goes before the installer it refers to.
struct ModelWorld : ProductModel::Listener
{
    ModelWorld() : installer (startService(), settings()) { model.addListener (this); }
    ~ModelWorld() override { model.removeListener (this); }

    juce::String startService()
    {
        // EXPECT rather than ASSERT, because googletest's ASSERT macros cannot be used in a
        // function that returns a value.
        EXPECT_NE (service.start(), 0);
        return service.baseUrl();
    }

    static install::PackageDownload::Settings settings()
    {
        install::PackageDownload::Settings s;
        // One short pause, enough for the single cut that these tests make.
        s.resumeBackoffMs = { 300 };
        return s;
    }

    void productChanged (const ProductState& state) override { seen (state); }
    void modelChanged() override
    {
        if (const auto* state = model.find ("kv-dust"))
            seen (*state);
    }
    void jobNews (const JobNews& news) override
    {
        // Success, failure and nothing to do all end the wait in install(), so a failed job is
        // noticed at once instead of running into the time limit.
        if (news.kind != JobNews::Kind::started)
            ended = true;
    }

    void seen (const ProductState& state)
    {
        if (state.product.id != "kv-dust")
            return;
        // Only repeats in a row are merged. A return to downloading after waiting is recorded
        // again, which is how a continuation shows in the list.
        if (stages.empty() || stages.back() != state.job)
            stages.push_back (state.job);
        // The highest count is kept, so the test does not depend on what the state holds once the
        // job is over.
        mostBytes = juce::jmax (mostBytes, state.receivedBytes);
        if (state.job == Job::waiting)
            waitedUntil = state.waitUntilMs;
    }

    bool install()
    {
        // Cleared before enqueue, so that news arriving early is not wiped out.
        ended = false;
        model.enqueue ("kv-dust");
        // Runs the message loop until the closing news has come and the installer is idle too;
        // false means that a minute passed without both.
        return pumpUntil ([this]
                          { return ended && ! installer.isBusy(); },
                          60000);
    }

    Sandbox sandbox;
    devservice::DevService service { withRanges() };
    install::Installer installer;
    juce::var credential = jsontext::parse (service.makeLicenseText (devservice::Account {}));
    // The credential is asked for through a callback that captures this, so a ModelWorld must stay
    // where it was built.
    ProductModel model { installer, [this]
                         { return credential; } };
    std::vector<Job> stages;
    juce::int64 mostBytes = 0;
    double waitedUntil = 0.0;
    bool ended = false;
};
} // namespace

TEST (ProductModelJob, ACutDownloadWaitsContinuesAndEndsChecked)
{
    ModelWorld world;
    auto products = world.service.products();
    // 2,097,152 bytes, of which the first reply sends 1,048,576 before it is cut. The fault covers
    // one request, so the continuation runs undisturbed.
    products[0].packageSize = 2 << 20;
    world.service.setProducts (products);
    devservice::Fault cut;
    cut.cutAfterBytes = 1 << 20;
    world.service.addFault ("/v1/download", cut);

    ASSERT_TRUE (world.install());
    EXPECT_EQ (world.stages, (std::vector<Job> { Job::queued, Job::downloading, Job::waiting, Job::downloading, Job::placing, Job::checking, Job::idle }));
    EXPECT_GT (world.waitedUntil, 0.0);
    // The count goes on across the cut; had it begun again at the continuation it would have
    // reached only half of this.
    EXPECT_GE (world.mostBytes, 2 << 20);
    const auto* state = world.model.find ("kv-dust");
    // Without a running job the progress is -1, not 0 or 1.
    EXPECT_EQ (state->progress, -1.0);
    EXPECT_FALSE (state->failure.failed());
    EXPECT_EQ (state->installed, juce::String (products[0].version));
    EXPECT_EQ (products::installedVersion ("kv-dust"), juce::String (products[0].version));
}

struct DamagedCase
{
    const char* name;
    // Used up in order, one for each download request.
    std::vector<devservice::Fault> faults;
    Kind kind;
    const char* logged;
};

class DamagedDownload : public ::testing::TestWithParam<DamagedCase>
{
};

// The user reads the same "damaged" sentence for all these kinds, so the log is where the cause
// can be told apart. The reason is matched with the text around it, and nothing may be registered
// as installed.
TEST_P (DamagedDownload, TheSupportLogNamesTheRealReason)
{
    ModelWorld world;
    auto products = world.service.products();
    products[0].packageSize = 1 << 20;
    world.service.setProducts (products);
    for (auto& fault : GetParam().faults)
        world.service.addFault ("/v1/download", fault);

    ASSERT_TRUE (world.install());
    EXPECT_EQ (world.model.find ("kv-dust")->failure.kind, GetParam().kind);
    const auto log = core::SupportLog::file().loadFileAsString();
    EXPECT_TRUE (log.contains ("install kv-dust failed in the download (" + juce::String (GetParam().logged) + "): "))
        << log.fromLastOccurrenceOf ("install kv-dust", true, false);
    EXPECT_EQ (products::installedVersion ("kv-dust"), "");
}

// Builds a fault in one expression, so that a table row names only the fields it changes.
devservice::Fault fault (std::function<void (devservice::Fault&)> set)
{
    devservice::Fault f;
    set (f);
    return f;
}

// The last case needs two faults: the first reply stops at byte 300000, and the continuation then
// begins 1000 bytes away from there. Joining the two would give a wrong file, so the job has to
// end on the range itself.
const DamagedCase damagedCases[] = {
    { "DigestMismatch", { fault ([] (auto& f)
                                 { f.wrongDigest = true; }) },
      Kind::digestMismatch,
      "digest mismatch" },
    { "NoDigestOverPlainHttp", { fault ([] (auto& f)
                                        { f.noDigest = true; }) },
      Kind::noDigest,
      "no digest over plain http" },
    { "ContinuationFromTheWrongPlace",
      { fault ([] (auto& f)
               { f.cutAfterBytes = 300000; }),
        fault ([] (auto& f)
               { f.rangeStartShift = 1000; }) },
      Kind::contentRange,
      "content-range not the rest of the file" },
};

// The names become parts of test names, so they have to be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P (Table, DamagedDownload, ::testing::ValuesIn (damagedCases),
                          [] (const auto& tested)
                          { return std::string (tested.param.name); });
