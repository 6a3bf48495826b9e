/*
 * Holds the updater to one rule: a manifest leads to an offer only when its signature verifies
 * with a key in settings.updateKeys.trusted. The fixture runs a local service and points the
 * updater at it through environment variables. A test first changes what is served, written or
 * trusted, then calls check(), which builds the updater from that state. Results are read from the
 * updater, from the support log and from the service's request counts. The later tests cover the
 * reading of key files, the built-in keys, and the signing script run as a process of its own.
 */
#include <gtest/gtest.h>

#include "core/SupportLog.h"
#include "digest/Ed25519.h"
#include "support/TestSupport.h"
#include "tools/dev-service/DevService.h"
#include "tools/dev-service/UpdateSigning.h"
#include "update/Updater.h"

#include <optional>

using testsupport::pumpUntil;
using testsupport::ScopedEnv;

namespace
{
// EXPECT rather than ASSERT, because ASSERT can only return from a void function. A text that
// cannot be read is recorded as a failure and printed, and the test goes on with what the reader
// left in the list.
std::vector<digest::Ed25519PublicKey> publicKeys (const std::string& pem)
{
    std::vector<digest::Ed25519PublicKey> keys;
    EXPECT_TRUE (digest::readEd25519PublicKeys (pem, keys)) << pem;
    return keys;
}

// Reads the whole log afresh at each call and counts lines, not matches: a line holding the words
// twice counts once. The log may already hold the same words, so callers compare a count taken
// before the check with one taken after it.
int logLinesWith (const juce::String& words)
{
    int count = 0;
    for (auto& line : juce::StringArray::fromLines (core::SupportLog::file().loadFileAsString()))
        count += line.contains (words) ? 1 : 0;
    return count;
}

/** An updater running 0.1.4 against the stand-in site, in a dry run, with the keys the
    test gives it. */
struct SignedManifest : ::testing::Test
{
    // Member order matters. The folder exists before TMPDIR names it, and as members are destroyed
    // in reverse, the updater goes first, then the service and the environment, and the folder
    // last.
    testsupport::TempFolder temp;
    ScopedEnv tmpdir { "TMPDIR", temp.folder.getFullPathName().toRawUTF8() };
    ScopedEnv dryRun { "OSKEL_UPDATE_DRYRUN", "1" };
    // Optional because the site's address is known only once the service has started in the
    // constructor body, and because some tests put another manifest address in place.
    std::optional<ScopedEnv> site, manifestAddress;
    devservice::DevService service;
    update::Updater::Settings settings = update::Updater::standardSettings();
    std::unique_ptr<update::Updater> updater;

    const std::string manifestPath = testsupport::updateManifestPath();
    static constexpr const char* setupPath = "/downloads/ruzaviz-setup-0.2.0.run";

    SignedManifest()
    {
        EXPECT_GT (service.start(), 0);
        site.emplace ("OSKEL_SITE", service.baseUrl().c_str());
        manifestAddress.emplace ("OSKEL_DIRADOZ_MANIFEST", nullptr);
        // Older than the 0.2.0 in manifestText(), so a well-signed manifest counts as an update
        // and a refusal cannot be put down to the version.
        settings.runningVersion = "0.1.4";
        settings.launchSetupProgram = [] (const juce::File&, const juce::StringArray&)
        {
            ADD_FAILURE() << "a dry run starts nothing";
            return std::shared_ptr<platform::StartedSetup>();
        };
    }

    // Runs before any member is destroyed, so the updater's work ends while the service, the
    // folder and the variables are still there. The pointer is null when a test stopped before its
    // first check().
    ~SignedManifest() override
    {
        if (updater != nullptr)
        {
            EXPECT_TRUE (pumpUntil ([this]
                                    { return ! updater->isWorking(); }));
            EXPECT_TRUE (testsupport::pumpPosted());
        }
    }

    /** The manifest the site serves at its address, byte for byte. */
    std::string manifestText()
    {
        return R"({"version": "0.2.0", "url": ")" + service.baseUrl() + setupPath + R"(", "sha256": ")" + service.setupProgramSha256()
               + R"(", "size": 4096})";
    }

    // Replaces the body of one path alone. The manifest and its ".sig" are separate paths, so a
    // case can alter either one and leave the other to the service.
    void serve (const std::string& path, const std::string& body)
    {
        devservice::Fault fault;
        fault.replaceBody = true;
        fault.replacement = body;
        service.addFault (path, fault, -1);
    }

    // Each call makes a new updater from the settings and environment of that moment, so changes
    // to them must come first. An offer made by an earlier check goes with the old updater; a test
    // that needs it kept must call checkForUpdate on the existing one.
    void check()
    {
        updater = std::make_unique<update::Updater> (settings);
        bool checked = false;
        updater->checkForUpdate ([&checked]
                                 { checked = true; });
        ASSERT_TRUE (pumpUntil ([&checked]
                                { return checked; }));
    }

    /** Starts the update; true when it ran to a checked setup program. */
    bool downloaded()
    {
        // Counted rather than flagged, so that a completion reported twice makes the result false.
        int calls = 0;
        bool ok = false;
        updater->startUpdate ({}, [&] (bool success, const juce::String&)
                              {
                                  ++calls;
                                  ok = success; });
        // Ends on a completion call or when no download is running, so a start that is turned down
        // without a call does not wait for the time limit. With no call the result is false.
        EXPECT_TRUE (pumpUntil ([&]
                                { return calls > 0 || ! updater->isDownloading(); }));
        EXPECT_TRUE (pumpUntil ([this]
                                { return ! updater->isWorking(); }));
        return calls == 1 && ok;
    }
};

// What differs from a plain signed manifest, one branch of the switch below for each value. Most
// alter the signature file; oneByteChanged alters the manifest and developmentKeyUntrusted the
// trusted keys.
enum class Served
{
    signature,
    withoutLineEnd,
    withCrLf,
    oneByteChanged,
    noSignature,
    truncated,
    notBase64,
    twoLines,
    otherKey,
    developmentKeyUntrusted
};

struct SignatureCase
{
    // Becomes the end of the test's name, so it must be unique in the table and made of letters
    // and digits.
    const char* name;
    Served served;
    /** What the support log says; empty when the manifest is taken. */
    const char* logged;
};

// GoogleTest finds this through the argument's namespace, so it has to stay beside SignatureCase.
// Without it a failure would print the struct's bytes.
void PrintTo (const SignatureCase& c, std::ostream* os) { *os << c.name; }

struct ManifestSignatures : SignedManifest, ::testing::WithParamInterface<SignatureCase>
{
};

TEST_P (ManifestSignatures, OnlyAGoodSignatureByATrustedKeyOffersTheUpdate)
{
    const auto& c = GetParam();
    const auto text = manifestText();
    // Signed over the unaltered text, before any case touches the copy in manifest.
    const auto good = devservice::signatureFile (text, devservice::developmentSigningKey());
    ASSERT_FALSE (good.empty());
    const auto sigPath = manifestPath + ".sig";
    auto manifest = text;
    switch (c.served)
    {
        case Served::signature:
            break; // the stand-in signs what it served
        case Served::withoutLineEnd:
            serve (sigPath, good.substr (0, good.size() - 1));
            break;
        case Served::withCrLf:
            serve (sigPath, good.substr (0, good.size() - 1) + "\r\n");
            break;
        case Served::oneByteChanged:
            // The first match is the version field, ahead of the address that also holds 0.2.0.
            // The version becomes 1.2.0, still valid and still newer than 0.1.4, so only the
            // signature can turn it away.
            manifest[manifest.find ("0.2.0")] = '1';
            serve (sigPath, good);
            break;
        case Served::noSignature:
        {
            devservice::Fault notFound;
            notFound.status = 404;
            service.addFault (sigPath, notFound, -1);
            break;
        }
        case Served::truncated:
            // 60 base64 characters are 15 whole groups of four and decode to 45 bytes. The
            // encoding is good and only the length is wrong, as an Ed25519 signature has 64.
            serve (sigPath, good.substr (0, 60) + "\n");
            break;
        case Served::notBase64:
            // The asterisk is outside the base64 alphabet, and it takes the place of a character
            // so that the length stays the same.
            serve (sigPath, "*" + good.substr (1));
            break;
        case Served::twoLines:
            // Either line would verify alone, so a reader that stopped after the first would
            // wrongly pass.
            serve (sigPath, good + good);
            break;
        case Served::otherKey:
            // Right in form and made over the right text; only the key is unknown to the updater.
            serve (sigPath, devservice::signatureFile (text, devservice::newSigningKey()));
            break;
        case Served::developmentKeyUntrusted:
            // As a release build: it trusts its own key alone and knows the development key.
            settings.updateKeys.trusted = publicKeys (devservice::publicKeyOf (devservice::newSigningKey()));
            break;
    }
    serve (manifestPath, manifest);

    const auto loggedBefore = c.logged[0] != 0 ? logLinesWith (c.logged) : 0;
    check();
    const bool taken = c.logged[0] == 0;
    EXPECT_EQ (updater->isUpdateAvailable(), taken);
    EXPECT_EQ (updater->offeredManifest().isObject(), taken) << "an unsigned manifest is not read at all";
    if (! taken)
    {
        EXPECT_EQ (logLinesWith (c.logged), loggedBefore + 1) << core::SupportLog::file().loadFileAsString();
    }

    // Called in the refused cases too, to show that starting without an offer fetches nothing.
    EXPECT_EQ (downloaded(), taken);
    EXPECT_EQ (service.requestCount (setupPath), taken ? 1 : 0) << "the setup program is asked for only on a good signature";
    // One check asks for the signature once, and starting the update does not ask again.
    EXPECT_EQ (service.requestCount (sigPath), 1);
}

// One message for a signature that cannot be decoded and for one that does not match. The words
// for a missing signature stop at the bracket in the table, since the reason after it varies.
constexpr const char* doesNotVerify = "update check: manifest ignored: the manifest's signature does not verify";

// clang-format off
INSTANTIATE_TEST_SUITE_P (
    Table,
    ManifestSignatures,
    ::testing::Values (
        SignatureCase { "Signed", Served::signature, "" },
        SignatureCase { "WithoutLineEnd", Served::withoutLineEnd, "" },
        SignatureCase { "WithCrLf", Served::withCrLf, "" },
        SignatureCase { "OneByteChanged", Served::oneByteChanged, doesNotVerify },
        SignatureCase { "NoSignature", Served::noSignature, "update check: manifest ignored: the manifest has no signature (" },
        SignatureCase { "Truncated", Served::truncated, doesNotVerify },
        SignatureCase { "NotBase64", Served::notBase64, doesNotVerify },
        SignatureCase { "TwoLines", Served::twoLines, doesNotVerify },
        SignatureCase { "OtherKey", Served::otherKey, doesNotVerify },
        SignatureCase { "DevelopmentKeyInAReleaseBuild", Served::developmentKeyUntrusted,
                        "update check: manifest ignored: the manifest is signed by the development key, which this build does not trust" }),
    [] (const ::testing::TestParamInfo<SignatureCase>& param) { return std::string (param.param.name); });
// clang-format on

juce::String localAddress (const juce::File& file)
{
    // The percent sign goes first; otherwise the one in "%20" would be escaped again. "a b%"
    // becomes "a b%25" and then "a%20b%25".
    return "file://" + file.getFullPathName().replace ("%", "%25").replace (" ", "%20");
}

TEST_F (SignedManifest, ALocalManifestNeedsItsSignatureBesideIt)
{
    // The space in the folder's name puts the escaping in localAddress() to use.
    auto file = temp.file ("local setups/diradoz.json");
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (testsupport::writeSignedFile (file, manifestText()));
    manifestAddress.reset();
    manifestAddress.emplace ("OSKEL_DIRADOZ_MANIFEST", localAddress (file).toRawUTF8());
    check();
    EXPECT_TRUE (updater->isUpdateAvailable());

    const juce::File signature (file.getFullPathName() + ".sig");
    ASSERT_TRUE (signature.deleteFile());
    const juce::String noFile = "update check: manifest ignored: the manifest has no signature (no file beside the local manifest)";
    const auto before = logLinesWith (noFile);
    check();
    EXPECT_FALSE (updater->isUpdateAvailable());
    EXPECT_EQ (logLinesWith (noFile), before + 1);

    // A folder where the signature belongs is no signature either.
    ASSERT_TRUE (signature.createDirectory());
    check();
    EXPECT_FALSE (updater->isUpdateAvailable());
    // The first check did make an offer, so this also shows that checking alone does not fetch the
    // setup program.
    EXPECT_EQ (service.requestCount (setupPath), 0);
}

TEST_F (SignedManifest, TwoTrustedKeysEachOfferAndAThirdDoesNot)
{
    const auto oldKey = devservice::newSigningKey(), newKey = devservice::newSigningKey(), otherKey = devservice::newSigningKey();
    // One file of two keys, as the build is given them while a new key is rolled out.
    settings.updateKeys.trusted = publicKeys (devservice::publicKeyOf (oldKey) + devservice::publicKeyOf (newKey));
    ASSERT_EQ (settings.updateKeys.trusted.size(), 2u);

    auto file = temp.file ("diradoz.json");
    manifestAddress.reset();
    manifestAddress.emplace ("OSKEL_DIRADOZ_MANIFEST", localAddress (file).toRawUTF8());
    // Each turn rewrites the same file with another signer and checks with a new updater, so an
    // offer from a trusted turn cannot carry over. The null entry passes an empty key, which
    // stands for the development key; it is refused because the list above replaced the built-in
    // one.
    for (auto* key : { &oldKey, &newKey, &otherKey, static_cast<const std::string*> (nullptr) })
    {
        ASSERT_TRUE (testsupport::writeSignedFile (file, manifestText(), key != nullptr ? *key : std::string()));
        check();
        const bool trusted = key == &oldKey || key == &newKey;
        EXPECT_EQ (updater->isUpdateAvailable(), trusted) << (key == nullptr ? "the development key" : key == &otherKey ? "a third key"
                                                                                                                        : "a trusted key");
    }
}

TEST_F (SignedManifest, ANewerManifestWithoutAGoodSignatureLeavesTheOfferAsItWas)
{
    check();
    ASSERT_TRUE (updater->isUpdateAvailable());
    // A newer manifest without a good signature leaves the offer as a failed fetch does:
    // what stays is what a trusted key signed.
    auto newer = manifestText();
    newer.replace (newer.find ("0.2.0"), 5, "0.3.0");
    serve (manifestPath, newer);
    // Signed after the version was changed, so the signature fits the text and only its key is not
    // trusted.
    serve (manifestPath + ".sig", devservice::signatureFile (newer, devservice::newSigningKey()));
    bool checked = false;
    // On the same updater, not through check(), which would begin without an offer and leave
    // nothing to keep.
    updater->checkForUpdate ([&checked]
                             { checked = true; });
    ASSERT_TRUE (pumpUntil ([&checked]
                            { return checked; }));
    EXPECT_EQ (updater->updateVersion(), "0.2.0");
}

TEST (UpdateKeys, ReadsOneOrTwoPublicKeysAndNothingElse)
{
    const auto a = devservice::newSigningKey(), b = devservice::newSigningKey();
    std::vector<digest::Ed25519PublicKey> keys;
    ASSERT_TRUE (digest::readEd25519PublicKeys (devservice::publicKeyOf (a) + devservice::publicKeyOf (b), keys));
    ASSERT_EQ (keys.size(), 2u);
    EXPECT_NE (keys[0], keys[1]);
    EXPECT_EQ (keys[0], publicKeys (devservice::publicKeyOf (a)).front()) << "in their order";

    // The list still holds the two keys read above. The last check of this test therefore shows
    // that a refused text leaves it empty, without even the good key at the front of a mixed text.
    for (auto* text : { "", "MCowBQYDK2VwAyEA5Luv6lzrGH0YUhBAIrZ78gNpIeGV1ghlqh1NEuSpclU=\n" })
        EXPECT_FALSE (digest::readEd25519PublicKeys (text, keys)) << text;
    EXPECT_FALSE (digest::readEd25519PublicKeys (a, keys)) << "a private key is no public key";
    EXPECT_FALSE (digest::readEd25519PublicKeys (devservice::publicKeyOf (a) + a, keys)) << "nothing but keys";
    EXPECT_TRUE (keys.empty());
}

// Ties together the keys built into the program, the public key file and the private key the
// service signs with. Replacing one of them means replacing the others.
TEST (UpdateKeys, TheEverydayBuildTrustsTheDevelopmentKeyOfTheRepository)
{
    const auto keys = update::builtInUpdateKeys();
    const auto file = publicKeys (testsupport::sourceDir().getChildFile ("release/keys/dev-update-key.pub.pem").loadFileAsString().toStdString());
    ASSERT_EQ (file.size(), 1u);
    EXPECT_EQ (keys.development, file.front());
    ASSERT_EQ (keys.trusted.size(), 1u);
    EXPECT_EQ (keys.trusted.front(), file.front());
    EXPECT_EQ (publicKeys (devservice::publicKeyOf (devservice::developmentSigningKey())).front(), file.front())
        << "the stand-in signs with the private half of that key";
}
} // namespace

namespace
{
/** scripts/dist, its key chosen by the environment alone. */
testsupport::ProcessResult dist (const juce::StringArray& arguments, const juce::StringArray& env)
{
    juce::StringArray argv { testsupport::sourceDir().getChildFile ("scripts/dist").getFullPathName() };
    argv.addArray (arguments);
    // Both are emptied first so that values from the surrounding environment do not decide the
    // outcome. The caller's entries follow, and the allowed run below relies on the later entry
    // for a name taking effect.
    juce::StringArray fullEnv { "RUZAVIZ_SIGNING_KEY=", "RUZAVIZ_ALLOW_DEV_KEY=" };
    fullEnv.addArray (env);
    return testsupport::runProcess (argv, fullEnv);
}

// Checks with a second implementation that shares no code with the updater. The signature is
// decoded first because pkeyutl takes raw bytes, and -rawin hands over the whole manifest, as
// Ed25519 signs the message and not a digest made beforehand.
TEST (ReleaseSigning, TheManifestsScriptsDistWritesVerifyWithOpenssl)
{
    testsupport::TempFolder temp;
    for (auto& release : { testsupport::currentSetup(), testsupport::nextSetup() })
    {
        const auto signature = temp.file ("signature.bin");
        auto decoded = testsupport::runProcess ({ "/usr/bin/openssl", "base64", "-d", "-in", release.manifest.getFullPathName() + ".sig", "-out", signature.getFullPathName() });
        ASSERT_EQ (decoded.exitCode, 0) << decoded.err;
        EXPECT_EQ (signature.getSize(), 64);
        auto verified = testsupport::runProcess ({ "/usr/bin/openssl", "pkeyutl", "-verify", "-rawin", "-pubin", "-inkey",
                                                   testsupport::sourceDir().getChildFile ("release/keys/dev-update-key.pub.pem").getFullPathName(), "-in",
                                                   release.manifest.getFullPathName(), "-sigfile", signature.getFullPathName() });
        EXPECT_EQ (verified.exitCode, 0) << release.version << ": " << verified.out << verified.err;
    }
}

TEST (ReleaseSigning, ScriptsDistRefusesTheDevelopmentKeyUnlessAskedAndAProgramThatDoesNotTrustItsKey)
{
    testsupport::TempFolder temp;
    const auto publicHalf = temp.file ("public.pem");
    auto refused = dist ({ "--public-key-of-key", publicHalf.getFullPathName() }, {});
    EXPECT_EQ (refused.exitCode, 1);
    EXPECT_NE (refused.err.find ("refusing to sign with the development key"), std::string::npos) << refused.err;
    // The refusal has to come before anything is written.
    EXPECT_FALSE (publicHalf.exists());

    auto allowed = dist ({ "--public-key-of-key", publicHalf.getFullPathName() }, { "RUZAVIZ_ALLOW_DEV_KEY=1" });
    EXPECT_EQ (allowed.exitCode, 0) << allowed.err;
    EXPECT_EQ (publicHalf.loadFileAsString(), testsupport::sourceDir().getChildFile ("release/keys/dev-update-key.pub.pem").loadFileAsString());

    // A release key, and the everyday program, which trusts only the development key.
    const auto key = temp.file ("release-key.pem");
    // A fresh key gets past the refusal of the development key, so the run reaches the later
    // comparison with the keys the program trusts.
    ASSERT_TRUE (key.replaceWithText (devservice::newSigningKey()));
    auto untrusted = dist ({ "--program", testsupport::appExecutable().getFullPathName(), "--out", temp.file ("dist").getFullPathName() },
                           { "RUZAVIZ_SIGNING_KEY=" + key.getFullPathName() });
    EXPECT_EQ (untrusted.exitCode, 1);
    EXPECT_NE (untrusted.err.find ("does not trust the signing key"), std::string::npos) << untrusted.err;
    // A manifest left here could be published though the program it belongs to would ignore it.
    EXPECT_FALSE (temp.file ("dist/diradoz-linux.json").exists());
}
} // namespace
