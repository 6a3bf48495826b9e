#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "network/HttpClient.h"
#include "support/TestSupport.h"
#include "text/JsonText.h"
#include "tools/dev-service/DevService.h"

namespace
{
juce::String sha256Hex (const juce::MemoryBlock& data)
{
    // The buffer fits the largest digest OpenSSL knows; SHA-256 fills 32 bytes of it, and length
    // says so.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest (data.getData(), data.getSize(), digest, &length, EVP_sha256(), nullptr);
    // A group size of 0 leaves out the spaces, giving 64 lower-case digits in one run. The tests
    // compare this text exactly, so the case matters.
    return juce::String::toHexString (digest, (int) length, 0);
}

// A reply in the framework's types. The header array ignores case in its keys, so a lookup works
// however the service spells a name.
struct Reply
{
    bool connected = false;
    int status = 0;
    juce::StringPairArray headers;
    juce::MemoryBlock body;
};

/** One exchange through the program's own client, as the app makes it. */
Reply request (const juce::String& address, const juce::String& postBody = {}, int timeoutMs = 8000)
{
    network::HttpRequest req;
    req.url = address;
    req.connectTimeoutMs = timeoutMs;
    // Packages and setup programs come whole into memory here.
    req.maxBodyBytes = 64 * 1024 * 1024;
    // An empty body means a GET, so a POST without a body can't be sent through this helper. The
    // first character picks the content type: a brace means JSON, anything else a web form.
    if (postBody.isNotEmpty())
    {
        req.method = "POST";
        req.body = postBody.toStdString();
        req.headers.add (postBody.startsWithChar ('{') ? "Content-Type: application/json"
                                                       : "Content-Type: application/x-www-form-urlencoded");
    }
    network::HttpClient client;
    auto reply = client.perform (req);

    Reply r;
    // A reply whose headers arrived: what the framework's stream gave as "connected".
    r.connected = reply.status != 0;
    r.status = reply.status;
    // Setting a name twice replaces its value, so of a repeated header the last one stays.
    for (auto& [name, value] : reply.headers)
        r.headers.set (name, value);
    r.body.append (reply.body.data(), reply.body.size());
    return r;
}

// Turns a licence text into a download request: its body and signature are carried over as parsed,
// with the wanted product beside them. The product is a separate argument so that a test can ask
// for one the licence doesn't cover.
juce::String downloadBody (const std::string& licenseText, const juce::String& product)
{
    auto license = jsontext::parse (licenseText);
    // The var made in the last line takes over this reference-counted object, so it needs no
    // delete.
    auto* o = new juce::DynamicObject();
    o->setProperty ("body", license["body"]);
    o->setProperty ("sig", license["sig"]);
    o->setProperty ("product", product);
    o->setProperty ("platform", "linux");
    return jsontext::toSingleLine (juce::var (o));
}

struct DevServiceTest : ::testing::Test
{
    // A start that gives port 0 has failed; the fatal assertion here then keeps the test body from
    // running.
    void SetUp() override { ASSERT_NE (service.start(), 0); }
    juce::String url (const char* path) const { return service.baseUrl() + path; }
    devservice::DevService service;
};
} // namespace

TEST_F (DevServiceTest, ServesAPackageOfTheAskedSizeWithTheBundleLayoutAndItsDigest)
{
    auto products = devservice::defaultProducts();
    // The request below asks for kv-dust, so this relies on kv-dust being the first default
    // product.
    products[0].packageSize = 300000;
    service.setProducts (products);
    auto reply = request (url ("/v1/download"), downloadBody (service.makeLicenseText ({}), "kv-dust"));
    ASSERT_EQ (reply.status, 200);
    EXPECT_EQ (reply.body.getSize(), 300000u);
    EXPECT_EQ (reply.headers["Content-Length"], "300000");
    EXPECT_EQ (reply.headers["X-OSKEL-Version"], "1.4.2");
    EXPECT_EQ (reply.headers["X-OSKEL-SHA256"],
               sha256Hex (reply.body));

    // The stream reads the reply's memory without copying it, and the zip reads from the stream.
    // Both must therefore go before the reply does, which the order of declaration ensures.
    juce::MemoryInputStream in (reply.body, false);
    juce::ZipFile zip (in);
    ASSERT_NE (zip.getEntry ("KV-Dust.vst3/Contents/x86_64-linux/KV-Dust.so"), nullptr);
    ASSERT_NE (zip.getEntry ("KV-Dust.vst3/Contents/Resources/moduleinfo.json"), nullptr);
    std::unique_ptr<juce::InputStream> info (zip.createStreamForEntry (*zip.getEntry ("KV-Dust.vst3/Contents/Resources/moduleinfo.json")));
    EXPECT_EQ (jsontext::parse (info->readEntireStreamAsString())["Name"], "KV-Dust");
}

TEST_F (DevServiceTest, RefusesForgedAndUnownedCredentials)
{
    devservice::Account someone;
    someone.products = { "kv-glue" };
    auto license = service.makeLicenseText (someone);
    // The signature is genuine but the account owns just kv-glue, hence 403 for a missing right
    // rather than 401 for a bad licence.
    EXPECT_EQ (request (url ("/v1/download"), downloadBody (license, "kv-dust")).status, 403);

    // Both names have 7 characters, so the text stays well formed and only the signature stops
    // matching.
    auto forged = license.replace (license.find ("kv-glue"), 7, "kv-dust");
    auto refused = request (url ("/v1/download"), downloadBody (forged, "kv-dust"));
    EXPECT_EQ (refused.status, 401);
    EXPECT_EQ (jsontext::parse (refused.body.toString())["error"], "INVALID_LICENSE");

    devservice::Account old;
    // A record of an older version is refused with 401 too, although the service signed it itself.
    old.recordVersion = 1;
    EXPECT_EQ (request (url ("/v1/download"), downloadBody (service.makeLicenseText (old), "kv-dust")).status, 401);
}

TEST_F (DevServiceTest, ShapesBodiesAsTheFaultsSay)
{
    auto body = downloadBody (service.makeLicenseText ({}), "kv-dust");
    devservice::Fault cut;
    // The status and the declared length stay those of the full package, 150976 bytes, while 70000
    // arrive. The client hands over the short body, so callers have to compare the lengths
    // themselves.
    cut.cutAfterBytes = 70000;
    service.addFault ("/v1/download", cut);
    auto shortReply = request (url ("/v1/download"), body);
    EXPECT_EQ (shortReply.status, 200);
    EXPECT_EQ (shortReply.body.getSize(), 70000u);
    EXPECT_EQ (shortReply.headers["Content-Length"], "150976");

    devservice::Fault chunked;
    chunked.noLength = true;
    chunked.upperCaseDigest = true;
    chunked.noVersion = true;
    service.addFault ("/v1/download", chunked);
    auto unsized = request (url ("/v1/download"), body);
    EXPECT_EQ (unsized.body.getSize(), 150976u);
    EXPECT_FALSE (unsized.headers.containsKey ("Content-Length"));
    EXPECT_FALSE (unsized.headers.containsKey ("X-OSKEL-Version"));
    EXPECT_EQ (unsized.headers["X-OSKEL-SHA256"],
               sha256Hex (unsized.body).toUpperCase());

    // Each fault served one request, so this third one gets the ordinary reply again.
    auto normal = request (url ("/v1/download"), body);
    EXPECT_EQ (normal.body.getSize(), 150976u);
}

TEST_F (DevServiceTest, FollowsARedirectChainToTheRealReplyAndLogsEveryHop)
{
    devservice::Fault hops;
    // Three redirects and the final reply make four logged requests. The query has to survive each
    // hop, or the last one would ask for another catalog.
    hops.redirects = 3;
    service.addFault ("/v1/catalog", hops);
    auto reply = request (url ("/v1/catalog?platform=linux"));
    EXPECT_EQ (reply.status, 200);
    EXPECT_EQ (jsontext::parse (reply.body.toString())["products"].size(), 6);
    auto log = service.requests();
    ASSERT_EQ (log.size(), 4u);
    for (auto& r : log)
        EXPECT_NE (r.target.find ("platform=linux"), std::string::npos) << r.target;
}

TEST_F (DevServiceTest, ConfirmsALoginFromTheWebPageForm)
{
    auto start = jsontext::parse (request (url ("/v1/device/start"), "{\"product\": \"diradoz\"}").body.toString());
    // The same poll is sent before and after the confirmation, so the change from pending to ok
    // can come only from the form.
    auto poll = "{\"deviceCode\": \"" + start["deviceCode"].toString() + "\"}";
    EXPECT_EQ (jsontext::parse (request (url ("/v1/device/poll"), poll).body.toString())["status"], "pending");

    EXPECT_TRUE (request (url ("/")).body.toString().contains ("action=\"/login/confirm\""));
    // The code is escaped as a form parameter, since a reserved character in it would otherwise
    // change how the form is read.
    auto confirmed = request (url ("/login/confirm"), "userCode=" + juce::URL::addEscapeChars (start["userCode"].toString(), true));
    EXPECT_EQ (confirmed.status, 200);

    auto ok = jsontext::parse (request (url ("/v1/device/poll"), poll).body.toString());
    EXPECT_EQ (ok["status"], "ok");
    // The licence has been parsed and printed again on its way here, and must still equal the
    // issued text character for character.
    EXPECT_EQ (jsontext::toSingleLine (ok["license"]).toStdString(), service.lastLicenseText());
    EXPECT_EQ (request (url ("/v1/device/poll"), "{\"deviceCode\": \"nope\"}").status, 400);
}

TEST_F (DevServiceTest, StopReleasesAHeldRequestAndStartBringsThePortBack)
{
    devservice::Fault hang;
    hang.hangMs = 60000;
    service.addFault ("/v1/device/poll", hang);
    auto port = service.port();
    std::thread client ([this]
                        { request (url ("/v1/device/poll"), "{}"); });
    // Stopping before the request has arrived would prove nothing, so wait until the service has
    // logged it.
    ASSERT_TRUE (service.waitForRequests ("/v1/device/poll", 1, 5000));
    auto before = juce::Time::getMillisecondCounter();
    service.stop();
    client.join();
    // The time covers both the stop and the client's return. Half of the 60 seconds held is the
    // limit, so a stop that waited the hang out fails.
    EXPECT_LT (juce::Time::getMillisecondCounter() - before, 30000u);

    EXPECT_FALSE (request (url ("/v1/catalog?platform=linux"), {}, 2000).connected);
    // Asking for the old port must give that same port, so addresses handed out before the stop
    // work again.
    ASSERT_EQ (service.start (port), port);
    EXPECT_EQ (request (url ("/v1/catalog?platform=linux")).status, 200);
}

TEST_F (DevServiceTest, ManifestNamesTheSetupProgramItServes)
{
    devservice::Manifest m;
    m.version = "0.3.1";
    m.programSize = 100000;
    service.setManifest (m);
    auto manifest = jsontext::parse (request (url ("/downloads/diradoz.json")).body.toString());
    EXPECT_EQ (manifest["version"], "0.3.1");
    EXPECT_EQ ((int) manifest["size"], 100000);
    // The address is used just as the manifest gives it, so a wrong host, port or name fails here.
    auto program = request (manifest["url"].toString());
    ASSERT_EQ (program.status, 200);
    EXPECT_EQ (program.body.getSize(), 100000u);
    EXPECT_EQ (manifest["sha256"], sha256Hex (program.body));
    EXPECT_TRUE (program.body.toString().startsWith ("#!/bin/sh"));
}

TEST_F (DevServiceTest, ServesARealSetupProgramUnderBothManifestAddresses)
{
    testsupport::TempFolder temp;
    auto file = temp.file ("Setup 9.0.run");
    // Two lines of 10 bytes each make the size of 20 expected below; the terminating zero isn't
    // counted.
    const juce::String text ("#!/bin/sh\necho real\n");
    ASSERT_TRUE (file.replaceWithData (text.toRawUTF8(), text.getNumBytesAsUTF8()));
    devservice::Manifest m;
    m.version = "9.0";
    m.programFile = file.getFullPathName().toStdString();
    m.setupFileName = "Setup 9.0.run";
    service.setManifest (m);
    for (auto* path : { "/downloads/diradoz.json", "/downloads/diradoz-linux.json" })
    {
        auto manifest = jsontext::parse (request (url (path)).body.toString());
        // The space in the file name must be escaped in the address, and the service must undo
        // that when asked for it.
        EXPECT_EQ (manifest["url"].toString(), juce::String (service.baseUrl()) + "/downloads/Setup%209.0.run") << path;
        EXPECT_EQ ((int) manifest["size"], 20) << path;
        EXPECT_EQ (manifest["sha256"].toString(), sha256Hex (request (url ("/downloads/Setup%209.0.run")).body)) << path;
    }
    EXPECT_EQ (request (url ("/downloads/Setup%209.0.run")).body.toString(), text);
}
