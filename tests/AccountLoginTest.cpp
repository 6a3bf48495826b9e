#include <atomic>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "account/AccountStore.h"
#include "account/AccountWorker.h"
#include "core/SupportLog.h"
#include "network/HttpClient.h"
#include "platform/Browser.h"
#include "support/TestSupport.h"
#include "text/JsonText.h"
#include "tools/dev-service/DevService.h"

using account::AccountCommand;
using account::AccountStatus;
using account::AccountStore;
using account::AccountWorker;
using testsupport::ScopedEnv;

namespace
{
// What a command's callback reported. A test reads arrived first, because ok and code hold their
// defaults until then and would look like a failure without a code.
struct Outcome
{
    bool arrived = false;
    bool ok = false;
    // Empty after a successful login, otherwise the reason, such as NETWORK or EXPIRED.
    juce::String code;
};

/** A private home with a stand-in service, and an `xdg-open` first on PATH that
    records its arguments, one line per argument, a blank line per call. */
struct AccountLogin : ::testing::Test
{
    // The service has to start first, because its address is put into OSKEL_SITE. The overrides
    // are kept in members, not locals, so that they are still in place while the test body runs.
    void SetUp() override
    {
        // A start that gives 0 has no port; the fatal assertion in SetUp keeps GoogleTest from
        // running the test body without a service.
        ASSERT_NE (service.start(), 0);
        base = service.baseUrl();
        home = std::make_unique<ScopedEnv> ("HOME", temp.folder.getFullPathName().toRawUTF8());
        config = std::make_unique<ScopedEnv> ("XDG_CONFIG_HOME", temp.file ("config").getFullPathName().toRawUTF8());
        site = std::make_unique<ScopedEnv> ("OSKEL_SITE", base.c_str());

        auto bin = temp.file ("bin");
        bin.createDirectory();
        auto opener = bin.getChildFile ("xdg-open");
        // The script appends, so a second call would add a second block instead of hiding the
        // first. The empty line comes after the last argument and so marks a finished call: one
        // address gives the address, then two line ends.
        opener.replaceWithText ("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '"
                                    + opened().getFullPathName() + "'\necho >> '" + opened().getFullPathName() + "'\n",
                                false, false, "\n");
        // A file without the execute bit would be passed over in the PATH search, and the
        // machine's real opener could be started instead.
        opener.setExecutePermission (true);
        // The script's folder goes in front so that it wins the search; the old PATH stays behind
        // it for ordinary tools.
        path = std::make_unique<ScopedEnv> ("PATH", (bin.getFullPathName() + ":" + juce::String (std::getenv ("PATH"))).toRawUTF8());
    }

    // Missing until the opener has run, so its absence also proves that no page was opened.
    juce::File opened() const { return temp.file ("opened.txt"); }
    // Where the worker's default store puts the record under the XDG_CONFIG_HOME set in SetUp.
    juce::File recordFile() const { return temp.file ("config/OSKEL AUDIO/account.json"); }

    // The poll count also sets the login's time limit: 200 polls at 5 ms give about 1 s before an
    // unconfirmed login expires.
    AccountWorker::Settings fast (int maxPolls = 200) const
    {
        AccountWorker::Settings s;
        s.pollIntervalMs = 5;
        s.maxPolls = maxPolls;
        return s;
    }

    // The product id given here is the one that the start request carries in its body.
    std::unique_ptr<AccountWorker> worker (AccountWorker::Settings s)
    {
        return std::make_unique<AccountWorker> ("diradoz", juce::String (base), std::move (s));
    }

    // The callback shares ownership of the outcome, so a caller may drop the returned pointer
    // while the command is still running and a late callback still writes to live memory.
    static std::shared_ptr<Outcome> start (AccountWorker& w, AccountCommand command)
    {
        auto outcome = std::make_shared<Outcome>();
        w.startCommand (command, [outcome] (bool ok, const juce::String& code)
                        {
            outcome->arrived = true;
            outcome->ok = ok;
            outcome->code = code; });
        return outcome;
    }

    /** A worker whose login has sent its first poll, which the service never answers. */
    std::unique_ptr<AccountWorker> workerWithAHangingLogin (std::shared_ptr<Outcome>& login)
    {
        // A hang of 60 s is far longer than these tests wait, so a login that ends sooner was
        // ended by the worker and not by a reply. The count of -1 keeps the fault in force for
        // later polls too.
        devservice::Fault hang;
        hang.hangMs = 60000;
        service.addFault ("/v1/device/poll", hang, -1);
        auto w = worker (fast());
        login = start (*w, AccountCommand::login);
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and does not
        // compile in a function that returns one.
        EXPECT_TRUE (service.waitForRequests ("/v1/device/poll", 1, 10000));
        return w;
    }

    // Pumps until the callback arrives and returns a copy of the outcome. After a timeout the copy
    // has arrived still false, with no failure raised here, so the caller's own checks have to
    // notice.
    static Outcome run (AccountWorker& w, AccountCommand command, int timeoutMs = 20000)
    {
        auto outcome = start (w, command);
        testsupport::pumpUntil ([&]
                                { return outcome->arrived; },
                                timeoutMs);
        return *outcome;
    }

    /** Confirms the code on the page that was opened, as a person's click does. */
    bool confirmFromOpenedPage()
    {
        // The script writes the address and the end mark separately, so the wait is for the mark;
        // reading as soon as the file exists could give half an address.
        if (! testsupport::pumpUntil ([this]
                                      { return opened().existsAsFile() && opened().loadFileAsString().endsWith ("\n\n"); }))
            return false;
        // Takes the first line and undoes the percent-encoding after the login marker, so an
        // address ending in #login-BCDF-GHJK gives BCDF-GHJK. It is encoded again below, this time
        // as a form value.
        auto address = opened().loadFileAsString().upToFirstOccurrenceOf ("\n", false, false);
        auto code = juce::URL::removeEscapeChars (address.fromFirstOccurrenceOf ("#login-", false, false));
        // The form's POST, as the browser sends it, through the program's own client.
        network::HttpRequest confirm;
        confirm.method = "POST";
        confirm.url = juce::String (base) + "/login/confirm";
        confirm.headers.add ("Content-Type: application/x-www-form-urlencoded");
        confirm.body = ("userCode=" + juce::URL::addEscapeChars (code, true)).toStdString();
        network::HttpClient client;
        return client.perform (confirm).status == 200;
    }

    // Members are destroyed in reverse order: the environment is restored first, then the service
    // goes, and the temporary folder last, after everything that has paths inside it.
    testsupport::TempFolder temp;
    devservice::DevService service;
    std::string base;
    std::unique_ptr<ScopedEnv> home, config, site, path;
};
} // namespace

// The full path of a login, with the code confirmed through the page address the opener received
// and not by a direct call on the service.
TEST_F (AccountLogin, LogsInThroughTheBrowserAndKeepsTheRecordPrivateAndExact)
{
    auto w = worker (fast());
    auto outcome = start (*w, AccountCommand::login);
    ASSERT_TRUE (confirmFromOpenedPage());
    ASSERT_TRUE (testsupport::pumpUntil ([&]
                                         { return outcome->arrived; }));
    EXPECT_TRUE (outcome->ok);
    EXPECT_EQ (outcome->code, "");

    // Trimming removes the end mark, so one call with one argument leaves one line. A second call,
    // or an address split into several arguments, would leave more.
    auto lines = juce::StringArray::fromLines (opened().loadFileAsString().trimEnd());
    ASSERT_EQ (lines.size(), 1) << "one page, opened with one argument";
    EXPECT_EQ (lines[0], juce::String (base) + "/#login-" + juce::String (service.latestUserCode()));

    // The first request logged is the login's start, ahead of its polls and the confirmation. The
    // body is compared as text, including the space after the colon.
    auto start = service.requests().front();
    EXPECT_EQ (start.path, "/v1/device/start");
    EXPECT_EQ (start.body, "{\"product\": \"diradoz\"}");

    // The word struct is required here, because stat is also the name of the function called
    // below; the braces zero the fields.
    struct stat info
    {
    };
    ASSERT_EQ (::stat (recordFile().getFullPathName().toRawUTF8(), &info), 0);
    // The mask drops the file-type bits and leaves the permissions: read and write for the owner,
    // nothing for group or others.
    EXPECT_EQ (info.st_mode & 0777, 0600u);
    juce::MemoryBlock bytes;
    recordFile().loadFileAsData (bytes);
    // Compared byte for byte, so a record that was parsed and written out again, with other
    // spacing or escapes, would fail even if it meant the same.
    EXPECT_EQ (bytes.toString().toStdString(), service.lastLicenseText());
    // This search includes hidden files, so a temporary file left beside the record would be
    // counted.
    EXPECT_EQ (recordFile().getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);

    auto status = w->accountStatus ("kv-5l");
    EXPECT_EQ (status.state, AccountStatus::owned);
    EXPECT_EQ (status.email, "listener@example.com");
    EXPECT_EQ (status.productCount, 6);

    auto license = jsontext::parse (service.lastLicenseText());
    auto credential = w->downloadCredential();
    EXPECT_EQ (credential["body"].toString(), license["body"].toString());
    EXPECT_EQ (credential["sig"].toString(), license["sig"].toString());
}

// Three workers follow one another, each destroyed before the next is built, so the login and then
// the logout can reach the next one only through the record file.
TEST_F (AccountLogin, SurvivesARestartAndLogoutSurvivesOneToo)
{
    {
        auto w = worker (fast());
        auto outcome = start (*w, AccountCommand::login);
        // A poll proves that the start request has been answered, so the latest user code belongs
        // to this login.
        ASSERT_TRUE (service.waitForRequests ("/v1/device/poll", 1, 10000));
        ASSERT_TRUE (service.confirm (service.latestUserCode()));
        ASSERT_TRUE (testsupport::pumpUntil ([&]
                                             { return outcome->arrived; }));
        ASSERT_TRUE (outcome->ok);
    }
    {
        auto restarted = worker (fast());
        EXPECT_EQ (restarted->accountStatus ("kv-dust").state, AccountStatus::owned);
        auto before = service.requests().size();
        auto out = run (*restarted, AccountCommand::logout);
        EXPECT_TRUE (out.ok);
        EXPECT_EQ (service.requests().size(), before) << "logout is local";
        EXPECT_EQ (restarted->accountStatus ("kv-dust").state, AccountStatus::loggedOut);
    }
    auto again = worker (fast());
    EXPECT_EQ (again->accountStatus ("kv-dust").state, AccountStatus::loggedOut);
    EXPECT_FALSE (recordFile().exists());
    auto credential = again->downloadCredential();
    // Logged out, both members are still present as empty strings. The isString check is needed
    // because a missing member would also turn into empty text.
    EXPECT_TRUE (credential["body"].isString() && credential["body"].toString().isEmpty());
    EXPECT_TRUE (credential["sig"].isString() && credential["sig"].toString().isEmpty());
}

// One fault on one endpoint and the code that the login must end with.
struct FailureRow
{
    const char* name;
    const char* path;
    devservice::Fault fault;
    const char* expectedCode;
};

// Makes the reply fail by its HTTP status, where bodyFault spoils the text alone.
static devservice::Fault statusFault (int status, const char* error = "", const char* body = "")
{
    devservice::Fault f;
    f.status = status;
    f.error = error;
    f.body = body;
    return f;
}

// Leaves the status at its default, so the reply passes for a success until its text is read.
static devservice::Fault bodyFault (const char* text)
{
    devservice::Fault f;
    f.replaceBody = true;
    f.replacement = text;
    return f;
}

// GoogleTest finds this function through the row's type and prints the name in place of the
// struct's raw bytes.
void PrintTo (const FailureRow& row, std::ostream* os)
{
    *os << row.name;
}

struct AccountLoginFailure : AccountLogin, ::testing::WithParamInterface<FailureRow>
{
};

TEST_P (AccountLoginFailure, EndsWithTheCodeOfTheFailureTable)
{
    // Queued before the worker exists, so even the first request meets the fault; -1 keeps it for
    // the whole login.
    service.addFault (GetParam().path, GetParam().fault, -1);
    auto s = fast();
    // Shared because the settings, and with them this hook, are copied into the worker; atomic
    // because the hook may run on another thread than the one that reads the count.
    auto pages = std::make_shared<std::atomic<int>> (0);
    s.openBrowser = [pages] (const juce::String&)
    {
        ++*pages;
        return true;
    };
    auto w = worker (s);
    auto out = run (*w, AccountCommand::login);
    // Fatal, so that a command that timed out is not taken for a failure with an empty code.
    ASSERT_TRUE (out.arrived);
    EXPECT_FALSE (out.ok);
    EXPECT_EQ (out.code, GetParam().expectedCode);
    EXPECT_EQ (w->accountStatus ("kv-dust").state, AccountStatus::loggedOut);
    EXPECT_FALSE (recordFile().exists());
    // A start that did not give both codes opens no page and sends no poll.
    const bool started = juce::String (GetParam().path) == "/v1/device/poll";
    // Rows that spoil a poll have had a good start and so open exactly one page; rows that spoil
    // the start open none.
    EXPECT_EQ (pages->load(), started ? 1 : 0);
    if (! started)
    {
        EXPECT_EQ (service.requestCount ("/v1/device/poll"), 0);
    }
}

// A code in a refused start is not passed on (MAINTENANCE becomes NETWORK), while a refused poll's
// code is. Status texts are case-sensitive: Pending is not pending. Once the status is ok, a
// missing or unusable license is BAD_RECORD, not a network failure. The license body is JSON text
// inside a JSON string, hence the doubled escapes.
INSTANTIATE_TEST_SUITE_P (
    Table, AccountLoginFailure,
    ::testing::Values (
        FailureRow { "StartRefusedWithACode", "/v1/device/start", statusFault (503, "MAINTENANCE"), "NETWORK" },
        FailureRow { "StartNotJson", "/v1/device/start", statusFault (500), "NETWORK" },
        FailureRow { "StartPortalPage", "/v1/device/start", bodyFault ("<html>Sign in to the hotel's network</html>"), "NETWORK" },
        FailureRow { "StartWithoutCodes", "/v1/device/start", bodyFault ("{}"), "NETWORK" },
        FailureRow { "StartWithoutUserCode", "/v1/device/start", bodyFault ("{\"deviceCode\": \"d\"}"), "NETWORK" },
        FailureRow { "StartWithoutDeviceCode", "/v1/device/start", bodyFault ("{\"userCode\": \"BCDF-GHJK\"}"), "NETWORK" },
        FailureRow { "StartWithEmptyCodes", "/v1/device/start", bodyFault ("{\"deviceCode\": \"\", \"userCode\": \"\"}"), "NETWORK" },
        FailureRow { "StartWithANumberForACode", "/v1/device/start", bodyFault ("{\"deviceCode\": 7, \"userCode\": \"BCDF-GHJK\"}"), "NETWORK" },
        FailureRow { "PollRefusedWithACode", "/v1/device/poll", statusFault (403, "ACCESS_DENIED"), "ACCESS_DENIED" },
        FailureRow { "PollRefusedWithoutACode", "/v1/device/poll", statusFault (400, "", "{\"status\": \"pending\"}"), "NETWORK" },
        FailureRow { "PollServerErrorsUntilTheTimeLimit", "/v1/device/poll", statusFault (503), "NETWORK" },
        FailureRow { "PollWithAnotherStatusText", "/v1/device/poll", bodyFault ("{\"status\": \"Pending\"}"), "NETWORK" },
        FailureRow { "PollWithAnotherStatusAndAnError", "/v1/device/poll", bodyFault ("{\"status\": \"slow\", \"error\": \"SLOW_DOWN\"}"), "SLOW_DOWN" },
        FailureRow { "OkWithoutLicense", "/v1/device/poll", bodyFault ("{\"status\": \"ok\"}"), "BAD_RECORD" },
        FailureRow { "OkWithLicenseNotAnObject", "/v1/device/poll", bodyFault ("{\"status\": \"ok\", \"license\": \"x\"}"), "BAD_RECORD" },
        FailureRow { "OkWithBodyNotJson", "/v1/device/poll", bodyFault ("{\"status\": \"ok\", \"license\": {\"body\": \"{v\", \"sig\": \"00\"}}"), "BAD_RECORD" },
        FailureRow { "OkWithVersionOne", "/v1/device/poll", bodyFault ("{\"status\": \"ok\", \"license\": {\"body\": \"{\\\"v\\\": 1, \\\"products\\\": []}\", \"sig\": \"00\"}}"), "BAD_RECORD" }),
    [] (const ::testing::TestParamInfo<FailureRow>& row)
    { return std::string (row.param.name); });

TEST_F (AccountLogin, NoServiceAtAllIsANetworkFailure)
{
    // Stopped after SetUp, so the worker still has a well-formed address, but one where nobody
    // answers.
    service.stop();
    // The temporary worker lives until the end of the full expression, which is after run has
    // returned.
    auto out = run (*worker (fast()), AccountCommand::login);
    EXPECT_FALSE (out.ok);
    EXPECT_EQ (out.code, "NETWORK");
    EXPECT_FALSE (opened().exists());
}

TEST_F (AccountLogin, PollsExactlyTheAllowedNumberOfTimesThenExpires)
{
    auto w = worker (fast());
    // The pauses add up to about 1 s, but 200 real requests on a loaded machine take longer, so
    // the wait is allowed 60 s.
    auto out = run (*w, AccountCommand::login, 60000);
    EXPECT_FALSE (out.ok);
    EXPECT_EQ (out.code, "EXPIRED");
    EXPECT_EQ (service.requestCount ("/v1/device/poll"), 200);
}

TEST_F (AccountLogin, WaitsAWholeIntervalBeforeTheFirstPoll)
{
    auto s = fast();
    s.pollIntervalMs = 1000;
    auto w = worker (s);
    // Gives the first arrival of a path since the log was last cleared, or -1 when there is none;
    // the wait before its use makes sure that both requests are there.
    const auto arrivalOf = [&] (const std::string& wanted)
    {
        for (auto& request : service.requests())
            if (request.path == wanted)
                return request.receivedMs;
        return -1.0;
    };
    for (int login = 0; login < 2; ++login) // the second start follows a stopped command
    {
        // Without this, the second round would find the first login's requests and measure the old
        // gap again.
        service.clearLog();
        start (*w, AccountCommand::login);
        ASSERT_TRUE (service.waitForRequests ("/v1/device/poll", 1, 30000)) << "login " << login;
        // The service's own arrival times, which load can only draw apart; 2 ms for its clock and the pause's.
        EXPECT_GE (arrivalOf ("/v1/device/poll") - arrivalOf ("/v1/device/start"), s.pollIntervalMs - 2) << "login " << login;
    }
}

TEST_F (AccountLogin, ANetworkDropWhilePollingDoesNotEndTheLogin)
{
    // At 5 ms a poll this allows 500 s, so the outage below cannot use up the time limit and be
    // mistaken for a login that gave up.
    auto w = worker (fast (100000));
    auto outcome = start (*w, AccountCommand::login);
    ASSERT_TRUE (service.waitForRequests ("/v1/device/poll", 3, 10000));
    // Port and code are noted before the stop, so that the service can return at the address the
    // worker still polls and the same login can be confirmed.
    const auto port = service.port();
    const auto code = service.latestUserCode();
    service.stop();
    // Each refused poll leaves its line in the support log.
    const auto refusedPolls = []
    {
        int count = 0;
        for (auto& line : juce::StringArray::fromLines (core::SupportLog::file().loadFileAsString()))
            count += line.endsWith ("request POST /v1/device/poll status 0") ? 1 : 0;
        return count;
    };
    // Also stops waiting when the login ends, so that a worker that gave up fails on the next line
    // at once and not after 30 s.
    ASSERT_TRUE (testsupport::pumpUntil ([&]
                                         { return refusedPolls() >= 20 || outcome->arrived; },
                                         30000));
    EXPECT_FALSE (outcome->arrived) << outcome->code;
    ASSERT_EQ (service.start (port), port);
    ASSERT_TRUE (service.confirm (code));
    ASSERT_TRUE (testsupport::pumpUntil ([&]
                                         { return outcome->arrived; }));
    EXPECT_TRUE (outcome->ok) << outcome->code;
    EXPECT_EQ (w->accountStatus ("kv-glue").state, AccountStatus::owned);
}

TEST_F (AccountLogin, ServerErrorsFollowedByPendingRepliesStillExpire)
{
    // Three failures and then seven pending replies make up the ten polls. The last reply was
    // pending, so the code is EXPIRED and not NETWORK.
    service.addFault ("/v1/device/poll", statusFault (503), 3);
    auto out = run (*worker (fast (10)), AccountCommand::login);
    EXPECT_EQ (out.code, "EXPIRED");
    EXPECT_EQ (service.requestCount ("/v1/device/poll"), 10);
}

// The parameter says whether the service's last reply was a failure (true) or pending (false).
struct AccountLoginWithoutReplies : AccountLogin, ::testing::WithParamInterface<bool>
{
};

// No reply at all says nothing of the service: what it said last still decides.
TEST_P (AccountLoginWithoutReplies, LeaveTheVerdictToTheLastReply)
{
    const bool lastReplyFailed = GetParam();
    const auto refusedPolls = []
    {
        int count = 0;
        for (auto& line : juce::StringArray::fromLines (core::SupportLog::file().loadFileAsString()))
            count += line.endsWith ("request POST /v1/device/poll status 0") ? 1 : 0;
        return count;
    };
    if (lastReplyFailed)
        service.addFault ("/v1/device/poll", statusFault (503), -1);
    // 100 polls at 20 ms leave about 2 s, enough for two answered polls and then a run of
    // unanswered ones before the limit.
    auto s = fast (100);
    s.pollIntervalMs = 20;
    auto w = worker (s);
    auto outcome = start (*w, AccountCommand::login);
    ASSERT_TRUE (service.waitForRequests ("/v1/device/poll", 2, 10000));
    service.stop();
    ASSERT_TRUE (testsupport::pumpUntil ([&]
                                         { return outcome->arrived; }));
    EXPECT_EQ (outcome->code, lastReplyFailed ? "NETWORK" : "EXPIRED");
    // Guards the test itself: without a refused poll, the code above would say nothing about
    // missing replies.
    EXPECT_GT (refusedPolls(), 0) << "the last polls got no reply";
}

INSTANTIATE_TEST_SUITE_P (Table, AccountLoginWithoutReplies, ::testing::Values (false, true),
                          [] (const ::testing::TestParamInfo<bool>& row)
                          { return std::string (row.param ? "AfterAFailure" : "AfterPending"); });

// A poll failure that must not end the login by itself. The same row serves two tests: one where
// the failure passes and one where it lasts until the time limit.
struct PassingFailureRow
{
    const char* name;
    devservice::Fault fault;
    /** The login's code when this is the last reply before the time runs out. */
    const char* codeAtTheLimit = "NETWORK";
};

void PrintTo (const PassingFailureRow& row, std::ostream* os)
{
    *os << row.name;
}

// The header is kept as raw text, so a row can hold seconds or a date.
static devservice::Fault retryAfterFault (int status, const char* retryAfter)
{
    auto f = statusFault (status);
    f.retryAfter = retryAfter;
    return f;
}

struct AccountLoginPassingFailure : AccountLogin, ::testing::WithParamInterface<PassingFailureRow>
{
};

TEST_P (AccountLoginPassingFailure, PollsOnAsAfterADroppedConnectionAndLogsIn)
{
    // The first three polls fail, so a fourth shows that the worker went on. A Retry-After of 2
    // asks for 20 ms at the scale set below.
    service.addFault ("/v1/device/poll", GetParam().fault, 3);
    auto s = fast();
    s.retryAfterSecondMs = 10;
    auto w = worker (s);
    auto outcome = start (*w, AccountCommand::login);
    ASSERT_TRUE (service.waitForRequests ("/v1/device/poll", 4, 20000));
    EXPECT_FALSE (outcome->arrived) << outcome->code;
    ASSERT_TRUE (service.confirm (service.latestUserCode()));
    ASSERT_TRUE (testsupport::pumpUntil ([&]
                                         { return outcome->arrived; }));
    EXPECT_TRUE (outcome->ok) << outcome->code;
    EXPECT_EQ (w->accountStatus ("kv-dust").state, AccountStatus::owned);
}

// When the time runs out, the service's last word decides: a failure ends the login with
// its own code or as one of the network, not as a code nobody confirmed.
TEST_P (AccountLoginPassingFailure, EndsWithTheFailureWhenTheLastReplyBeforeTheLimitWasOne)
{
    // Faults on one path are used in the order added: three empty ones let the usual pending
    // replies through, then the failure stays until the limit.
    service.addFault ("/v1/device/poll", devservice::Fault(), 3);
    service.addFault ("/v1/device/poll", GetParam().fault, -1);
    auto s = fast (10);
    // At 1 ms a second, the rows' Retry-After values fall below the 5 ms interval, so they do not
    // eat into the ten polls' time.
    s.retryAfterSecondMs = 1;
    auto out = run (*worker (s), AccountCommand::login);
    EXPECT_FALSE (out.ok);
    EXPECT_EQ (out.code, GetParam().codeAtTheLimit);
    // A fourth poll is the first that can meet the failure; with fewer, the verdict would rest on
    // a pending reply.
    EXPECT_GE (service.requestCount ("/v1/device/poll"), 4);
    EXPECT_FALSE (recordFile().exists());
}

// A 502 counts as a failure even when its JSON says pending, and a page or a JSON array with a
// good status does too. MAINTENANCE is the one row whose own code survives to the limit. The 1970
// date has passed, so it asks for no extra pause.
INSTANTIATE_TEST_SUITE_P (
    Table, AccountLoginPassingFailure,
    ::testing::Values (
        PassingFailureRow { "ServerErrorPage", statusFault (500) },
        PassingFailureRow { "BadGatewayFromAProxy", statusFault (502, "", "<html><center>502 Bad Gateway</center></html>") },
        PassingFailureRow { "BadGatewayWithJson", statusFault (502, "", "{\"status\": \"pending\"}") },
        PassingFailureRow { "UnavailableWithAnErrorCode", statusFault (503, "MAINTENANCE"), "MAINTENANCE" },
        PassingFailureRow { "UnavailableWithRetryAfter", retryAfterFault (503, "2") },
        PassingFailureRow { "GatewayTimeout", statusFault (504) },
        PassingFailureRow { "RateLimitedWithACode", retryAfterFault (429, "1") },
        PassingFailureRow { "RateLimitedWithADate", retryAfterFault (429, "Thu, 01 Jan 1970 00:00:00 GMT") },
        PassingFailureRow { "PortalPageWithStatus200", bodyFault ("<html>Sign in to the hotel's network</html>") },
        PassingFailureRow { "NotFoundPageFromAProxy", statusFault (404, "", "<html>Not Found</html>") },
        PassingFailureRow { "JsonThatIsNoObject", bodyFault ("[\"pending\"]") }),
    [] (const ::testing::TestParamInfo<PassingFailureRow>& row)
    { return std::string (row.param.name); });

TEST_F (AccountLogin, ALoginThroughARateLimitAndAServiceRestartCompletes)
{
    // Times scaled down thirtyfold: a 100 ms interval stands for 3 s, a "Retry-After"
    // second for 33 ms; the 502s of an upstream that restarts for 4 s cover two polls.
    auto s = fast();
    s.pollIntervalMs = 100;
    s.retryAfterSecondMs = 33;
    s.maxRetryAfterMs = 2000;
    // Used for one poll: 9 seconds at 33 ms make a pause of 297 ms, below the 2000 ms cap. The two
    // 502s follow, so the fourth poll is the first to get a normal reply.
    service.addFault ("/v1/device/poll", retryAfterFault (503, "9"));
    service.addFault ("/v1/device/poll", statusFault (502, "", "<html><center>502 Bad Gateway</center></html>"), 2);
    auto w = worker (s);
    auto outcome = start (*w, AccountCommand::login);
    ASSERT_TRUE (service.waitForRequests ("/v1/device/poll", 4, 20000));
    ASSERT_TRUE (service.confirm (service.latestUserCode()));
    ASSERT_TRUE (testsupport::pumpUntil ([&]
                                         { return outcome->arrived; }));
    EXPECT_TRUE (outcome->ok) << outcome->code;

    std::vector<double> polls;
    for (auto& r : service.requests())
        if (r.path == "/v1/device/poll")
            polls.push_back (r.receivedMs);
    ASSERT_GE (polls.size(), 4u);
    EXPECT_GE (polls[1] - polls[0], 9 * 33) << "the pause the rate limit asked for";
    // The 502 carries no Retry-After, so the pause falls back to the plain interval.
    EXPECT_GE (polls[2] - polls[1], 100) << "never sooner than the interval";
}

TEST_F (AccountLogin, ARetryAfterBeyondTheCapWaitsOnlyTheCap)
{
    auto s = fast();
    // Seconds are at full length here, so the header asks for 86400000 ms and the cap cuts that to
    // 50 ms.
    s.retryAfterSecondMs = 1000;
    s.maxRetryAfterMs = 50;
    service.addFault ("/v1/device/poll", retryAfterFault (503, "86400"));
    auto w = worker (s);
    auto outcome = start (*w, AccountCommand::login);
    // Without the cap the second poll would come a day later.
    ASSERT_TRUE (service.waitForRequests ("/v1/device/poll", 2, 20000));
    ASSERT_TRUE (service.confirm (service.latestUserCode()));
    ASSERT_TRUE (testsupport::pumpUntil ([&]
                                         { return outcome->arrived; }));
    EXPECT_TRUE (outcome->ok) << outcome->code;
}

TEST_F (AccountLogin, ServerErrorsSpendTheLoginsTimeLimitNotMore)
{
    // The limit is what 10 polls at the interval would wait; each error asks for 4 intervals.
    auto s = fast (10);
    s.pollIntervalMs = 20;
    s.retryAfterSecondMs = 80;
    service.addFault ("/v1/device/poll", retryAfterFault (503, "1"), -1);
    auto out = run (*worker (s), AccountCommand::login);
    EXPECT_EQ (out.code, "NETWORK");
    // The limit is 10 times 20 ms, or 200 ms. Polls fall at 20, 100 and 180 ms; the next pause is
    // cut from 80 to the 20 ms left, which allows a fourth poll at 200 ms and no fifth.
    EXPECT_EQ (service.requestCount ("/v1/device/poll"), 4) << "pauses of 20, 80, 80 and the 20 ms left";
}

TEST_F (AccountLogin, StoppingEndsALongRetryAfterPauseAtOnce)
{
    // Not built with fast: its 200 polls at 5 ms would limit the login to 1 s, and the pause would
    // be cut to that and end without being stopped.
    AccountWorker::Settings s;
    s.pollIntervalMs = 5;
    service.addFault ("/v1/device/poll", retryAfterFault (503, "60"), -1);
    auto w = worker (s);
    auto login = start (*w, AccountCommand::login);
    ASSERT_TRUE (service.waitForRequests ("/v1/device/poll", 1, 10000));

    // A new command waits 3 s for the old one: were the pause deaf to the stop, "BUSY".
    // That answer is the bound; a clock would only add a figure that load can reach.
    auto logout = run (*w, AccountCommand::logout);
    EXPECT_TRUE (logout.ok) << logout.code;
    // Pumping for the logout also delivered the login's callback, so its code can be read without
    // another wait.
    EXPECT_EQ (login->code, "CANCELLED");
    EXPECT_EQ (service.requestCount ("/v1/device/poll"), 1);
}

TEST_F (AccountLogin, ARecordFileOfAnotherUserIsNotTheLogin)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    ScopedEnv state ("XDG_STATE_HOME", temp.file ("state").getFullPathName().toRawUTF8());
    // With no file given, this store writes to the same default path that the worker reads.
    AccountStore ours;
    ASSERT_TRUE (ours.write (juce::String (service.makeLicenseText ({}))));
    ASSERT_EQ (::chown (recordFile().getFullPathName().toRawUTF8(), 4242, 4242), 0);
    // Readable by everyone, so it is the owner and not a failed read that makes the worker refuse
    // the record.
    ASSERT_EQ (::chmod (recordFile().getFullPathName().toRawUTF8(), 0644), 0);

    auto w = worker (fast());
    for (int refresh = 0; refresh < 3; ++refresh)
        EXPECT_EQ (w->accountStatus ("kv-dust").state, AccountStatus::loggedOut);
    EXPECT_EQ (w->downloadCredential()["body"].toString(), "");
    struct stat info
    {
    };
    ASSERT_EQ (::stat (recordFile().getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0644u) << "another's file is left as it is";
    auto log = juce::StringArray::fromLines (core::SupportLog::file().loadFileAsString());
    int refused = 0;
    for (auto& line : log)
        refused += line.contains ("account record refused: its file belongs to another user") ? 1 : 0;
    // Three status calls and one for the credential met the same file, yet the refusal is logged
    // once: a window that refreshes often must not fill the log.
    EXPECT_EQ (refused, 1) << core::SupportLog::file().loadFileAsString();

    // A login of one's own replaces it.
    auto outcome = start (*w, AccountCommand::login);
    ASSERT_TRUE (service.waitForRequests ("/v1/device/poll", 1, 10000));
    ASSERT_TRUE (service.confirm (service.latestUserCode()));
    ASSERT_TRUE (testsupport::pumpUntil ([&]
                                         { return outcome->arrived; }));
    EXPECT_TRUE (outcome->ok) << outcome->code;
    ASSERT_EQ (::stat (recordFile().getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_uid, ::geteuid());
    EXPECT_EQ (w->accountStatus ("kv-dust").state, AccountStatus::owned);
}

TEST_F (AccountLogin, EncodesTheUserCodeInThePageAddressAndOpensItWithoutAShell)
{
    // The code holds a space, quote, hash and shell characters: unencoded, it would break the
    // address, and a shell would split it or run the command inside it.
    service.addFault ("/v1/device/start", bodyFault ("{\"deviceCode\": \"d\", \"userCode\": \"A B&c;$(touch pwned)'#\"}"));
    // Refuses the first poll with a code, so the login ends by itself and nobody has to confirm
    // it.
    service.addFault ("/v1/device/poll", statusFault (400, "INVALID_DEVICE_CODE"));
    auto out = run (*worker (fast()), AccountCommand::login);
    EXPECT_EQ (out.code, "INVALID_DEVICE_CODE");
    // Each argument on a line of its own, then an empty line once the opener is done.
    ASSERT_TRUE (testsupport::pumpUntil ([this]
                                         { return opened().loadFileAsString().endsWith ("\n\n"); }));
    auto lines = juce::StringArray::fromLines (opened().loadFileAsString().trimEnd());
    ASSERT_EQ (lines.size(), 1);
    EXPECT_EQ (lines[0], juce::String (base) + "/#login-A%20B%26c%3B%24%28touch%20pwned%29%27%23");
    // This file would appear in the working folder if the text in the brackets had been run as a
    // command.
    EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("pwned").exists());
}

TEST_F (AccountLogin, OpensTheBrowserFoundOnThePathNotOneInTheWorkingFolder)
{
    auto here = temp.file ("here");
    here.createDirectory();
    auto planted = here.getChildFile ("xdg-open");
    // Leaves a marker file if it is ever run, so the last check can tell which of the two openers
    // was started.
    planted.replaceWithText ("#!/bin/sh\ntouch '" + temp.file ("planted-ran").getFullPathName() + "'\n", false, false, "\n");
    planted.setExecutePermission (true);

    // The working folder belongs to the whole process, so it is put back right after the call and
    // before an assertion could leave the test.
    auto previous = juce::File::getCurrentWorkingDirectory();
    here.setAsCurrentWorkingDirectory();
    auto started = platform::openInBrowser ("http://127.0.0.1/page");
    previous.setAsCurrentWorkingDirectory();

    EXPECT_TRUE (started);
    // The opener writes its line and then an empty one: the second marks the end.
    ASSERT_TRUE (testsupport::pumpUntil ([this]
                                         { return opened().loadFileAsString().endsWith ("\n\n"); }));
    // The exact text shows a single call with the address as its one argument.
    EXPECT_EQ (opened().loadFileAsString(), "http://127.0.0.1/page\n\n");
    EXPECT_FALSE (temp.file ("planted-ran").exists());
}

TEST_F (AccountLogin, ANewCommandCancelsALoginWhosePollNeverAnswers)
{
    std::shared_ptr<Outcome> login;
    auto w = workerWithAHangingLogin (login);

    // The logout can succeed only once the login has let go, so its success shows that the
    // unanswered poll was abandoned.
    auto logout = run (*w, AccountCommand::logout);
    EXPECT_TRUE (logout.ok) << logout.code;
    EXPECT_TRUE (login->arrived);
    EXPECT_FALSE (login->ok);
    EXPECT_EQ (login->code, "CANCELLED");
}

TEST_F (AccountLogin, DestroyingTheWorkerAbortsTheLoginAndDeliversNothing)
{
    std::shared_ptr<Outcome> login;
    auto w = workerWithAHangingLogin (login);

    // Half the hang: a destructor that waited for the reply would take all of it.
    auto before = juce::Time::getMillisecondCounter();
    w.reset();
    // The unsigned subtraction stays right even if the millisecond counter wraps between the two
    // readings.
    EXPECT_LT (juce::Time::getMillisecondCounter() - before, 30000u);
    // Handles whatever is still queued, so a callback posted during destruction would show up in
    // the check below.
    ASSERT_TRUE (testsupport::pumpPosted());
    EXPECT_FALSE (login->arrived);
}

TEST_F (AccountLogin, AWorkerDestroyedWithACancelledLoginStillQueuedDeliversNothing)
{
    std::shared_ptr<Outcome> login;
    auto w = workerWithAHangingLogin (login);

    // The new command ends the login, whose "CANCELLED" is posted but not yet handled.
    auto logout = start (*w, AccountCommand::logout);
    w.reset();
    ASSERT_TRUE (testsupport::pumpPosted());
    EXPECT_FALSE (login->arrived);
    EXPECT_FALSE (logout->arrived);
}

TEST_F (AccountLogin, ARecordThatCannotBeSavedFailsTheLogin)
{
    // Two levels above the record is the config folder itself. A plain file in its place stops the
    // folder from being created even for root, whom permission bits would not stop.
    recordFile().getParentDirectory().getParentDirectory().replaceWithText ("a file where the folder should be");
    auto w = worker (fast());
    auto outcome = start (*w, AccountCommand::login);
    ASSERT_TRUE (confirmFromOpenedPage());
    ASSERT_TRUE (testsupport::pumpUntil ([&]
                                         { return outcome->arrived; }));
    EXPECT_FALSE (outcome->ok);
    // The service confirmed the login, but without a stored record it is reported as failed.
    EXPECT_EQ (outcome->code, "STORE_FAILED");
}

// The text of a stored record and the status that must be read from it for the product kv-5l.
struct StatusRow
{
    const char* name;
    const char* record; // nullptr: no record at all
    AccountStatus::State state;
    const char* email;
    int count;
};

void PrintTo (const StatusRow& row, std::ostream* os)
{
    *os << row.name;
}

// Needs neither the service nor the environment: the record's place is given through the settings.
struct AccountStatusFromRecord : ::testing::TestWithParam<StatusRow>
{
    testsupport::TempFolder temp;
};

TEST_P (AccountStatusFromRecord, ReadsStateEmailAndCount)
{
    auto file = temp.file ("account.json");
    AccountWorker::Settings s;
    s.storeFile = [file]
    { return file; };
    if (GetParam().record != nullptr)
    {
        // The store writes the text as given, which lets the table put down records that are not
        // JSON.
        ASSERT_TRUE (AccountStore ([file]
                                   { return file; })
                         .write (GetParam().record));
    }
    // Nothing is served at this address by the test; the status has to come from the record alone.
    AccountWorker w ("diradoz", "http://127.0.0.1:9", s);
    auto status = w.accountStatus ("kv-5l");
    EXPECT_EQ (status.state, GetParam().state);
    EXPECT_EQ (status.email, GetParam().email);
    EXPECT_EQ (status.productCount, GetParam().count);
}

// The version must be the number 2: both 1 and the text "2" read as logged out, with the email
// dropped. A products member that is not an array still leaves the user logged in, with a count of
// 0 and the product not owned. Ids are case-sensitive, so KV-5L counts as one product but does not
// match.
INSTANTIATE_TEST_SUITE_P (
    Table, AccountStatusFromRecord,
    ::testing::Values (
        StatusRow { "NoRecord", nullptr, AccountStatus::loggedOut, "", 0 },
        StatusRow { "RecordNotJson", "{\"body\": ", AccountStatus::loggedOut, "", 0 },
        StatusRow { "BodyNotJson", "{\"body\": \"{oops\", \"sig\": \"s\"}", AccountStatus::loggedOut, "", 0 },
        StatusRow { "BodyVersionOne", "{\"body\": \"{\\\"v\\\": 1, \\\"email\\\": \\\"a@b.c\\\", \\\"products\\\": [\\\"kv-5l\\\"]}\"}", AccountStatus::loggedOut, "", 0 },
        StatusRow { "BodyVersionAsText", "{\"body\": \"{\\\"v\\\": \\\"2\\\", \\\"email\\\": \\\"a@b.c\\\"}\"}", AccountStatus::loggedOut, "", 0 },
        StatusRow { "Owned", "{\"body\": \"{\\\"v\\\": 2, \\\"email\\\": \\\"a@b.c\\\", \\\"products\\\": [\\\"kv-dust\\\", \\\"kv-5l\\\"]}\"}", AccountStatus::owned, "a@b.c", 2 },
        StatusRow { "OtherLetterCase", "{\"body\": \"{\\\"v\\\": 2, \\\"email\\\": \\\"a@b.c\\\", \\\"products\\\": [\\\"KV-5L\\\"]}\"}", AccountStatus::notOwned, "a@b.c", 1 },
        StatusRow { "ProductsNotAnArray", "{\"body\": \"{\\\"v\\\": 2, \\\"email\\\": \\\"a@b.c\\\", \\\"products\\\": \\\"kv-5l\\\"}\"}", AccountStatus::notOwned, "a@b.c", 0 }),
    [] (const ::testing::TestParamInfo<StatusRow>& row)
    { return std::string (row.param.name); });

TEST (AccountStoreFile, ReplacesTheRecordWholeAndGivesBackTheSameBytes)
{
    testsupport::TempFolder temp;
    // None of these folders exists yet, so the first write has to create the whole chain.
    auto file = temp.file ("deep/OSKEL AUDIO/account.json");
    AccountStore store ([file]
                        { return file; });
    const juce::String first = "{\"body\": \"{\\\"v\\\": 2, \\\"email\\\": \\\"\xc3\xa9l\xc3\xa8ve@example.com\\\"}\", \"sig\": \"ab\"}";
    ASSERT_TRUE (store.write (juce::String::fromUTF8 (first.toRawUTF8())));
    // Shorter than the first record on purpose: writing over the old bytes without cutting the
    // file would leave the first one's tail, and the size below would not be 17.
    ASSERT_TRUE (store.write ("{\"body\": \"short\"}"));
    juce::String text;
    ASSERT_TRUE (store.read (text));
    EXPECT_EQ (text, "{\"body\": \"short\"}");
    EXPECT_EQ (file.getSize(), 17);

    struct stat info
    {
    };
    ASSERT_EQ (::stat (file.getParentDirectory().getFullPathName().toRawUTF8(), &info), 0);
    // The folder that the store created is open to its owner alone.
    EXPECT_EQ (info.st_mode & 0777, 0700u);
    EXPECT_EQ (file.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 1);
    EXPECT_EQ (file.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1) << "no temporary file left";

    EXPECT_TRUE (store.remove());
    EXPECT_FALSE (store.read (text));
    EXPECT_TRUE (store.remove()) << "nothing left to remove is no failure";
}

// A header value and the pause in milliseconds; -1 means that the value gives no pause at all,
// while 0 is a valid one that is already over.
struct RetryAfterRow
{
    const char* value;
    juce::int64 expectedMs;
};

void PrintTo (const RetryAfterRow& row, std::ostream* os)
{
    *os << '"' << row.value << '"';
}

struct RetryAfterValue : ::testing::TestWithParam<RetryAfterRow>
{
};

TEST_P (RetryAfterValue, GivesThePauseItAsksFor)
{
    // "now" is Sun, 06 Nov 1994 08:49:37 GMT.
    const juce::Time now (1994, 10, 6, 8, 49, 37, 0, false);
    EXPECT_EQ (AccountWorker::retryAfterMs (GetParam().value, now), GetParam().expectedMs);
}

// Digits may have spaces around them and leading zeros; a sign or fraction gives -1. A count too
// large for 64 bits becomes one day, 86400000 ms. For a date the pause is its distance from now:
// 08:50:07 less 08:49:37 is 30 s, and a time already past gives 0. The older weekday form, a zone
// other than GMT and an unknown month name are refused.
INSTANTIATE_TEST_SUITE_P (
    Table, RetryAfterValue,
    ::testing::Values (RetryAfterRow { "5", 5000 }, RetryAfterRow { " 7 ", 7000 }, RetryAfterRow { "0", 0 },
                       RetryAfterRow { "0000120", 120000 }, RetryAfterRow { "99999999999999999999", 86400000 },
                       RetryAfterRow { "", -1 }, RetryAfterRow { "-3", -1 }, RetryAfterRow { "1.5", -1 },
                       RetryAfterRow { "soon", -1 }, RetryAfterRow { "Sun, 06 Nov 1994 08:50:07 GMT", 30000 },
                       RetryAfterRow { "Sun, 06 Nov 1994 08:49:00 GMT", 0 },
                       RetryAfterRow { "Mon, 07 Nov 1994 08:49:37 GMT", 86400000 },
                       RetryAfterRow { "Sunday, 06-Nov-94 08:50:07 GMT", -1 },
                       RetryAfterRow { "Sun, 06 Nov 1994 08:50:07 PST", -1 },
                       RetryAfterRow { "Sun, 06 Nvb 1994 08:50:07 GMT", -1 }));

TEST (AccountPage, PercentEncodesEverythingButUnreservedCharacters)
{
    EXPECT_EQ (AccountWorker::confirmationPageAddress ("https://site", "BCDF-GHJK"), "https://site/#login-BCDF-GHJK");
    EXPECT_EQ (AccountWorker::confirmationPageAddress ("https://site", ""), "https://site/#login-");
    // Encoding works on UTF-8 bytes, so the accented letter becomes two escapes, %C3%A9; the slash
    // and question mark are escaped as well, since they have a meaning in an address, while x and
    // y stay.
    EXPECT_EQ (AccountWorker::confirmationPageAddress ("https://site", juce::String::fromUTF8 ("\xc3\xa9/x?y")),
               "https://site/#login-%C3%A9%2Fx%3Fy");
}
