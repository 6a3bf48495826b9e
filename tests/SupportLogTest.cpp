/*
 * Checks the support log from outside, through the text it leaves on disk. Two tests write events
 * straight to the log in a sandbox: one looks at size, rotation and threads, the other at the form
 * of a line and at symbolic links. A third drives a command-line process and a window against a
 * test service, then searches the log for expected events and for values that must be absent.
 * Writing has to end before reading: threads are joined and the window is closed before the file
 * is judged.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "core/SupportLog.h"
#include "platform/FileModes.h"
#include "platform/ServicePlatform.h"
#include "support/Sandbox.h"
#include "support/TestSupport.h"
#include "support/WindowProbe.h"
#include "support/WindowWorld.h"
#include "ui/main/MainComponent.h"

using namespace testsupport;

namespace
{
juce::StringArray linesOf (const juce::File& file)
{
    // A file that can't be read gives an empty string and so no lines. Only lines with no
    // characters go; one made of blanks stays and is counted.
    auto lines = juce::StringArray::fromLines (file.loadFileAsString());
    lines.removeEmptyStrings (false);
    return lines;
}

/** Every line begins with the time of its event. */
bool startsWithATime (const juce::String& line)
{
    // The text up to the first blank must parse as ISO 8601. A failed parse gives the time 0,
    // which the comparison refuses.
    return juce::Time::fromISO8601 (line.upToFirstOccurrenceOf (" ", false, false)).toMilliseconds() > 0;
}
} // namespace

TEST (SupportLog, KeepsTwoFilesOfAtMostAMebibyteWithWholeLinesFromManyThreads)
{
    Sandbox sandbox;
    const auto log = core::SupportLog::file();
    // Stops before the first write if the log lies outside the sandbox, so the test can't add to a
    // real user's log.
    ASSERT_TRUE (log.isAChildOf (sandbox.home)) << log.getFullPathName();
    const auto older = log.getSiblingFile ("ruzaviz.log.1");

    // 8 threads, 1.3 MB between them: one rotation while they write, nothing lost yet.
    const juce::String padding = juce::String::repeatedString ("x", 600);
    std::vector<std::thread> threads;
    // `t` is captured by value because the loop changes it; `padding` may be a reference because
    // every thread is joined before it goes.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back ([t, &padding]
                              {
                                  for (int i = 0; i < 270; ++i)
                                      core::SupportLog::add ("thread " + juce::String (t) + " line " + juce::String (i) + " " + padding); });
    for (auto& thread : threads)
        thread.join();

    // The rotated file holds the earlier lines, so it is read first. Both are needed for the count
    // of 8 * 270 = 2160.
    auto lines = linesOf (older);
    lines.addArray (linesOf (log));
    ASSERT_EQ (lines.size(), 8 * 270);
    // Thread and line numbers make each message unique once its time is cut off. 2160 lines with
    // 2160 different messages mean none was lost and none written twice.
    std::set<juce::String> seen;
    for (auto& line : lines)
    {
        ASSERT_TRUE (startsWithATime (line)) << line.substring (0, 60);
        ASSERT_TRUE (line.endsWith (" " + padding)) << "a line broken by another: " << line.substring (0, 60);
        seen.insert (line.fromFirstOccurrenceOf (" ", false, false));
    }
    EXPECT_EQ (seen.size(), (size_t) (8 * 270));
    EXPECT_LE (older.getSize(), core::SupportLog::rotateAtBytes);
    // A line here is about 650 bytes, so a file rotated only when the next line would not fit ends
    // less than 700 bytes below the cap.
    EXPECT_GT (older.getSize(), core::SupportLog::rotateAtBytes - 700);
    EXPECT_EQ (platform::permissionBits (log), 0600);

    // Two more mebibytes: still two files, each under the cap, the newest lines kept.
    for (int i = 0; i < 3500; ++i)
        core::SupportLog::add ("later " + juce::String (i) + " " + padding);
    EXPECT_LE (log.getSize(), core::SupportLog::rotateAtBytes);
    EXPECT_LE (older.getSize(), core::SupportLog::rotateAtBytes);
    EXPECT_FALSE (log.getSiblingFile ("ruzaviz.log.2").exists());
    // The blank after 3499 makes the whole number match; it is the last of the 3500 lines written.
    EXPECT_TRUE (linesOf (log).joinIntoString ("\n").contains ("later 3499 "));
    // Counts folders as well as files, so a third rotation or a leftover helper file beside the
    // log would show here.
    EXPECT_EQ (log.getParentDirectory().findChildFiles (juce::File::findFilesAndDirectories, false).size(), 2);
}

TEST (SupportLog, WritesOneLinePerEventAndNeverThroughALink)
{
    Sandbox sandbox;
    const auto log = core::SupportLog::file();
    // Each line-break character becomes one blank: "\n" gives one and "\r\n" gives two, hence the
    // double blank expected before "as one".
    core::SupportLog::add ("two\nlines\r\nas one");
    // Only the path of the address is logged. Scheme, host, port, query and fragment are all left
    // out.
    core::SupportLog::request ("GET", "https://api.example.com:8443/v1/catalog?platform=linux#x", 200);
    const auto lines = linesOf (log);
    ASSERT_EQ (lines.size(), 2);
    EXPECT_TRUE (lines[0].endsWith (" two lines  as one")) << lines[0];
    EXPECT_TRUE (lines[1].endsWith (" request GET /v1/catalog status 200")) << lines[1];

    // A link planted at the log's name leads nowhere: the file it names stays as it was.
    const auto elsewhere = sandbox.temp.file ("elsewhere.txt");
    ASSERT_TRUE (elsewhere.replaceWithText ("mine"));
    // The real log has to go first, since a link can't be created at a name already taken.
    ASSERT_TRUE (log.deleteFile());
    ASSERT_TRUE (platform::createSymbolicLink (log, elsewhere.getFullPathName()));
    core::SupportLog::add ("event");
    EXPECT_EQ (elsewhere.loadFileAsString(), "mine");
}

TEST (SupportLog, TellsWhatALoginAnInstallAndAFailedInstallDidAndNoneOfTheSecrets)
{
    WindowWorld world;
    devservice::Fault wrongDigest;
    wrongDigest.wrongDigest = true;

    // The process starts too: its start line, version and outcome.
    auto run = runProcess ({ appExecutable().getFullPathName(), "--remove", "KV-Nothing" }, world.environment());
    ASSERT_EQ (run.exitCode, 1);
    {
        auto window = world.makeWindow();
        ASSERT_TRUE (world.waitForStartRequests (*window));
        window->clickLogin();
        ASSERT_TRUE (pumpUntil ([&]
                                { return probe (*window).statusMessage() == "Logged in."; },
                                20000));

        window->productModel().enqueue ("kv-dust");
        ASSERT_TRUE (pumpUntil ([&]
                                { return window->productModel().currentInstallId().isEmpty(); },
                                20000));
        // Added only after the first install has ended, so that the fault meets the download of
        // the second product.
        world.service.addFault ("/v1/download", wrongDigest);
        window->productModel().enqueue ("kv-700t");
        ASSERT_TRUE (pumpUntil ([&]
                                { return window->productModel().currentInstallId().isEmpty(); },
                                20000));
        ASSERT_TRUE (probe (*window).statusIsError());
    }

    // Read after the block above has destroyed the window, when it can add nothing more.
    const auto text = core::SupportLog::file().loadFileAsString();
    juce::StringArray events;
    for (auto& line : linesOf (core::SupportLog::file()))
    {
        EXPECT_TRUE (startsWithATime (line)) << line;
        events.add (line.fromFirstOccurrenceOf (" ", false, false));
    }
    // Fragments searched for in the joined text, so their order isn't checked. Entries ending in a
    // blank stop before a part that varies, such as a size.
    const juce::StringArray expectedEvents { "start OSKEL AUDIO Ruzaviz 0.1.4, --remove",
                                             "command line --remove KV-Nothing: FAILED unknown product KV-Nothing",
                                             "request GET /v1/catalog status 200",
                                             "request GET " + juce::String (testsupport::updateManifestPath()) + " status 200",
                                             "update check: version 0.2.0 offered",
                                             "request POST /v1/device/start status 200",
                                             "request POST /v1/device/poll status 200",
                                             "login confirmed",
                                             "request POST /v1/download status 200",
                                             "install kv-dust version 1.4.2 size ",
                                             "install kv-700t failed in the download (digest mismatch): ",
                                             "error: " };
    for (auto& expected : expectedEvents)
        EXPECT_TRUE (events.joinIntoString ("\n").contains (expected)) << expected << "\nin:\n"
                                                                       << text;
    EXPECT_TRUE (text.contains (" bytes, digest checked, installed")) << text;

    // Nothing that opens the account: the record, the e-mail address, the login's codes and
    // whatever the downloads carried besides the product and the platform.
    juce::StringArray secrets { juce::String (world.service.lastLicenseText()), "listener@example.com",
                                juce::String (world.service.latestUserCode()) };
    // The secrets are taken from what was really sent, so a field added to these requests later is
    // covered without a change here.
    for (auto& r : world.service.requests())
    {
        if (r.path != "/v1/download" && r.path != "/v1/device/poll")
            continue;
        const auto body = juce::JSON::parse (juce::String (r.body));
        if (auto* fields = body.getDynamicObject())
            for (auto& field : fields->getProperties())
                if (field.name.toString() != "product" && field.name.toString() != "platform")
                    secrets.add (field.value.toString());
    }
    // An empty string is found in every text and would fail the search below for no reason.
    secrets.removeEmptyStrings();
    // Three values are named above, so four means that at least one came from a request body and
    // the search isn't an idle one.
    ASSERT_GE (secrets.size(), 4);
    for (auto& secret : secrets)
        EXPECT_FALSE (text.contains (secret)) << "the log holds " << secret;
}
