/*
 * Runs the client's JSON exchange, catalogue fetch and catalogue merge against a local DevService,
 * which can be told to misbehave. A test queues faults for a path before it sends, then checks the
 * reply and, where the wire form matters, what service.requests() recorded. exchangeJson hands
 * back its reply directly, while fetchCatalogue answers through a callback on the message thread,
 * so those tests must pump messages until a flag is set. The merge and address tests need no
 * service.
 */
#include <gtest/gtest.h>

#include "account/AccountWorker.h"
#include "network/HttpClient.h"
#include "network/ServiceUrls.h"
#include "products/Catalogue.h"
#include "support/TestSupport.h"
#include "text/JsonText.h"
#include "tools/dev-service/DevService.h"

using testsupport::ScopedEnv;

namespace
{
// The service is a member and gtest builds a new fixture for each test, so queued faults and
// recorded requests belong to one test.
struct ServiceRequests : ::testing::Test
{
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a service
    // that did not start.
    void SetUp() override { ASSERT_NE (service.start(), 0); }

    // Base and path are joined as plain text, with no slash added or removed. The HTTP status
    // comes back through the reference; the retry text is dropped.
    juce::var post (const juce::String& base, const char* path, const juce::var& body, int& status)
    {
        network::HttpClient client;
        juce::String retryAfter;
        return account::AccountWorker::exchangeJson (client, base + path, body, status, retryAfter);
    }

    juce::String base() const { return service.baseUrl(); }

    devservice::DevService service;
};

// Members keep the order they are listed in, which the exact body comparisons rely on. An empty
// list still gives an object, not a void var.
juce::var object (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto* o = new juce::DynamicObject();
    for (auto& m : members)
        o->setProperty (m.first, m.second);
    // The var takes a counted reference to the object, which is deleted with its last holder.
    return juce::var (o);
}

devservice::Fault failure (int status, const char* error = "")
{
    devservice::Fault f;
    f.status = status;
    f.error = error;
    return f;
}
} // namespace

TEST (ServiceUrls, EmptySettingsFallBackAndOthersAreTakenUnchanged)
{
    {
        // An empty text and a null pointer are both expected to lead to the built-in address.
        ScopedEnv api ("OSKEL_API", "");
        ScopedEnv site ("OSKEL_SITE", nullptr);
        EXPECT_EQ (serviceBaseUrl(), "https://api.oskel.audio");
        EXPECT_EQ (siteBaseUrl(), "https://oskel.audio");
    }
    // Neither the spaces nor the trailing slash may be trimmed.
    ScopedEnv api ("OSKEL_API", " http://127.0.0.1:1/ ");
    EXPECT_EQ (serviceBaseUrl(), " http://127.0.0.1:1/ ");
}

TEST_F (ServiceRequests, PostsSingleLineJsonWithOneContentTypeAndReadsTheReply)
{
    int status = -1;
    auto reply = post (base(), "/v1/device/start", object ({ { "product", "diradoz" }, { "n", 1.5 } }), status);
    EXPECT_EQ (status, 200);
    EXPECT_TRUE (reply["deviceCode"].toString().isNotEmpty());

    auto sent = service.requests().back();
    EXPECT_EQ (sent.method, "POST");
    // The whole text is compared, so member order and the space after each colon and comma count
    // too.
    EXPECT_EQ (sent.body, "{\"product\": \"diradoz\", \"n\": 1.5}");
    EXPECT_EQ (sent.header ("Content-Type"), "application/json");
}

TEST_F (ServiceRequests, KeepsADoubledSlashFromABaseEndingInASlash)
{
    int status = 0;
    post (base() + "/", "/v1/device/start", object ({}), status);
    EXPECT_EQ (service.requests().back().target, "//v1/device/start");
}

TEST_F (ServiceRequests, GivesAFailureReplyWithItsStatusAndError)
{
    service.addFault ("/v1/download", failure (403, "NOT_OWNED"));
    int status = 0;
    auto reply = post (base(), "/v1/download", object ({}), status);
    EXPECT_EQ (status, 403);
    EXPECT_EQ (reply["error"], "NOT_OWNED");
}

TEST_F (ServiceRequests, GivesVoidForABodyThatIsNotJsonButKeepsTheStatus)
{
    devservice::Fault notJson;
    notJson.replaceBody = true;
    notJson.replacement = "<html>proxy</html>";
    service.addFault ("/v1/device/poll", notJson);
    int status = 0;
    auto reply = post (base(), "/v1/device/poll", object ({}), status);
    EXPECT_EQ (status, 200);
    // Indexing a void var gives another void var, whose text is empty, so callers can read members
    // of a failed reply without checking it first.
    EXPECT_TRUE (reply.isVoid());
    EXPECT_EQ (reply["status"].toString(), "");
}

TEST_F (ServiceRequests, FollowsRedirectsAndGivesStatusZeroWithoutAService)
{
    devservice::Fault hops;
    hops.redirects = 5;
    service.addFault ("/v1/device/start", hops);
    int status = 0;
    auto reply = post (base(), "/v1/device/start", object ({ { "product", "diradoz" } }), status);
    EXPECT_EQ (status, 200);
    EXPECT_TRUE (reply["userCode"].toString().isNotEmpty());
    // Five redirects and the request that is finally answered make six.
    EXPECT_EQ (service.requestCount ("/v1/device/start"), 6);
    EXPECT_EQ (service.requests().back().body, "{\"product\": \"diradoz\"}") << "a redirected POST keeps its body";

    service.stop();
    // Starting from -1 shows that the 0 below was written by the call and not left over.
    status = -1;
    EXPECT_TRUE (post (base(), "/v1/device/start", object ({}), status).isVoid());
    EXPECT_EQ (status, 0);
}

namespace
{
// Turns the callback into a return value. If no callback has come when pumpUntil returns, the
// result is still the initial void var. The flags are shared with the callback, so it never writes
// to a dead local.
juce::var fetchNow (const juce::String& base)
{
    auto result = std::make_shared<juce::var>();
    auto arrived = std::make_shared<bool> (false);
    network::BackgroundRequest worker;
    products::fetchCatalogue (worker, base, [result, arrived] (const juce::var& reply, const juce::String&)
                              {
        *result = reply;
        *arrived = true; });
    testsupport::pumpUntil ([arrived]
                            { return *arrived; });
    return *result;
}
} // namespace

struct RefusedCatalogue
{
    // Also becomes the end of the test's name, so it must be unique and hold only characters gtest
    // accepts there.
    const char* name;
    int status;
    const char* retryAfter;
    // What follows the fixed sentence, with its leading space; empty when nothing follows. A wait
    // of "120" reads as 2 minutes and "5" as 1, while a date gets the same words as no wait at
    // all.
    const char* message;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of the type.
void PrintTo (const RefusedCatalogue& c, std::ostream* os) { *os << c.name; }

// ServiceRequests already derives from Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
struct CatalogueRefusals : ServiceRequests, ::testing::WithParamInterface<RefusedCatalogue>
{
};

// The sentence for a service out of reach stays whole and first; what a person can do
// about it follows where the reply tells.
TEST_P (CatalogueRefusals, SayTheSentenceThenWhatAPersonCanDo)
{
    devservice::Fault refusal;
    refusal.status = GetParam().status;
    refusal.retryAfter = GetParam().retryAfter;
    service.addFault ("/v1/catalog", refusal);
    // Hides the failure() helper for the rest of this test.
    juce::String failure;
    bool arrived = false;
    // Declared after the two locals the callback refers to, so it is destroyed before them.
    network::BackgroundRequest worker;
    products::fetchCatalogue (worker, base(), [&] (const juce::var&, const juce::String& text)
                              {
                                  failure = text;
                                  arrived = true; });
    ASSERT_TRUE (testsupport::pumpUntil ([&]
                                         { return arrived; }));
    EXPECT_EQ (failure, juce::String ("Couldn't reach OSKEL AUDIO. Check your internet connection.") + GetParam().message);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P (Cases, CatalogueRefusals, ::testing::Values (
    RefusedCatalogue { "ProxyWantsAPassword", 407, "", " The proxy server asks for a user name and password." },
    RefusedCatalogue { "RateLimitedForTwoMinutes", 429, "120", " The service is busy. Try again in 2 minutes." },
    RefusedCatalogue { "RateLimitedForSeconds", 429, "5", " The service is busy. Try again in 1 minute." },
    RefusedCatalogue { "UnavailableWithoutAWait", 503, "", " The service is busy. Try again in a few minutes." },
    RefusedCatalogue { "UnavailableWithADate", 503, "Wed, 21 Oct 2026 07:28:00 GMT", " The service is busy. Try again in a few minutes." },
    RefusedCatalogue { "ServerError", 500, "", "" }),
    [] (const auto& param) { return std::string (param.param.name); });
// clang-format on

TEST_F (ServiceRequests, FetchesTheCatalogueForThisPlatformWithoutACredential)
{
    products::CatalogueMap catalogue;
    ASSERT_TRUE (products::applyCatalogue (catalogue, fetchNow (base())));
    EXPECT_EQ (products::catalogueVersion (catalogue, "kv-700t"), "2.0.1");
    EXPECT_EQ (catalogue.size(), 6u);

    auto sent = service.requests().back();
    EXPECT_EQ (sent.method, "GET");
    // The platform is written out, so this expectation fits a Linux build.
    EXPECT_EQ (sent.target, "/v1/catalog?platform=linux");
    EXPECT_EQ (sent.body, "");
}

TEST_F (ServiceRequests, ACatalogueFailureLeavesTheMapAsItWas)
{
    products::CatalogueMap catalogue;
    catalogue["kv-dust"] = object ({ { "id", "kv-dust" }, { "version", "1.0.0" } });

    devservice::Fault notJson;
    notJson.replaceBody = true;
    notJson.replacement = "not json";
    service.addFault ("/v1/catalog", notJson);
    service.addFault ("/v1/catalog", failure (500, "BROKEN"));
    devservice::Fault noProducts;
    noProducts.replaceBody = true;
    // Valid JSON, but "products" is an object where a list is needed, so it must be refused as
    // well.
    noProducts.replacement = "{\"products\": {\"id\": \"kv-dust\"}}";
    service.addFault ("/v1/catalog", noProducts);

    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE (products::applyCatalogue (catalogue, fetchNow (base()))) << "fault " << i;
    // The fourth failure is a service that cannot be reached at all.
    service.stop();
    EXPECT_FALSE (products::applyCatalogue (catalogue, fetchNow (base())));

    ASSERT_EQ (catalogue.size(), 1u);
    EXPECT_EQ (products::catalogueVersion (catalogue, "kv-dust"), "1.0.0");
}

// Merges two replies into one map: kv-dust goes from 1.0 through 1.1 to 1.2 because later entries
// replace earlier ones, even within one reply.
TEST (CatalogueMerge, LaterEntriesWinAndEarlierOnesStay)
{
    products::CatalogueMap catalogue;
    ASSERT_TRUE (products::applyCatalogue (catalogue, jsontext::parse (
                                                          R"({"products": [{"id": "kv-dust", "version": "1.0"}, {"id": "kv-glue", "version": "2.0"}]})")));
    ASSERT_TRUE (products::applyCatalogue (catalogue, jsontext::parse (
                                                          R"({"products": [{"id": "kv-dust", "version": "1.1"}, {"id": "kv-dust", "version": "1.2", "extra": 1},
                         {"id": "kv-unknown", "version": "9"}, {"version": "0.1"}, {"id": "kv-5l"}]})")));
    EXPECT_EQ (products::catalogueVersion (catalogue, "kv-dust"), "1.2");
    EXPECT_EQ ((int) catalogue["kv-dust"]["extra"], 1) << "the whole entry is kept";
    EXPECT_EQ (products::catalogueVersion (catalogue, "kv-glue"), "2.0") << "missing from the later reply";
    EXPECT_EQ (products::catalogueVersion (catalogue, "kv-unknown"), "9");
    EXPECT_EQ (products::catalogueVersion (catalogue, ""), "0.1");
    // An entry without a version and an id that is not in the map give the same empty answer.
    EXPECT_EQ (products::catalogueVersion (catalogue, "kv-5l"), "");
    EXPECT_EQ (products::catalogueVersion (catalogue, "kv-tamer"), "");

    // An empty list is a valid reply: it is accepted and removes nothing.
    EXPECT_TRUE (products::applyCatalogue (catalogue, jsontext::parse (R"({"products": []})")));
    // The five are kv-dust, kv-glue, kv-unknown, kv-5l and the entry without an id. Asking for
    // kv-tamer added none.
    EXPECT_EQ (catalogue.size(), 5u);
}

// The owner's guard is only sound because the result arrives on the message
// thread, where the owner is destroyed.
TEST_F (ServiceRequests, ACatalogueArrivingAfterItsOwnerIsGoneIsDropped)
{
    devservice::Fault slow;
    // Holds the reply back for 300 ms, so the request is still under way when the owner is
    // destroyed.
    slow.hangMs = 300;
    service.addFault ("/v1/catalog", slow);

    // Derives from Component because SafePointer tracks components and turns null when they are
    // deleted.
    struct Owner : juce::Component
    {
        products::CatalogueMap catalogue;
    };
    auto owner = std::make_unique<Owner>();
    juce::Component::SafePointer<Owner> weak (owner.get());
    auto called = std::make_shared<bool> (false);
    auto onMessageThread = std::make_shared<bool> (false);
    network::BackgroundRequest worker;
    // Everything is captured by value: the weak pointer may outlast the owner, and the flags stay
    // alive for a late call.
    products::fetchCatalogue (worker, base(), [weak, called, onMessageThread] (const juce::var& reply, const juce::String&)
                              {
        *called = true;
        *onMessageThread = juce::MessageManager::existsAndIsCurrentThread();
        if (auto* o = weak.getComponent())
            products::applyCatalogue (o->catalogue, reply); });
    owner.reset();
    ASSERT_TRUE (testsupport::pumpUntil ([called]
                                         { return *called; }));
    EXPECT_TRUE (*onMessageThread);
    // A null pointer here means the callback ran but skipped the merge.
    EXPECT_EQ (weak.getComponent(), nullptr);
}
