// Exercises the Windows branches of the platform layer from inside Wine, where
// the real program offers no way to reach them (known folders, the per-user
// data protection, the shell's start of a setup program). The test script
// reads what it prints.
//
//   probe folders              the resolved locations, one "key=value" line each
//   probe protect              round trips of the data protection, one result line each
//   probe account              the account record written and read back through its store
//   probe hold FILE            keeps FILE open as a loaded plug-in is (no sharing of deletion)
//                              until FILE.release appears, at most a minute
//   probe start FILE           starts FILE as the setup program with the updater's switches
//   probe fetch URL [BODY]     one GET (with BODY: a JSON POST) through the app's network client:
//                              its outcome and status
//   probe proxy                the system proxy the network client hands to libcurl for https
//   probe download URL FILE    the URL into FILE as a setup download goes, continued after a cut
//                              (pauses of 50 ms): its outcome, size and the file's SHA-256
//   probe trust FILE           adds the DER certificate in FILE to the machine's trusted roots,
//                              as an administrator's policy would for a test service
//   probe lock FILE            takes the install lock of OSKEL_VST3_DIR as an install does, writes
//                              FILE once it holds it and keeps it until FILE.release appears
//   probe remove NAME MS       removes product NAME as --remove does, waiting at most MS for the
//                              install lock; prints the result and the message
//
// A copy of the probe named like a setup program is the started side of
// "start": it writes the parameter text it was given to its own path + ".args".
#include "account/AccountStore.h"
#include "digest/FileDigest.h"
#include "install/InstallLock.h"
#include "install/PluginRemoval.h"
#include "network/HttpClient.h"
#include "network/ResumingDownload.h"
#include "platform/Environment.h"
#include "platform/KnownFolders.h"
#include "platform/ServicePlatform.h"
#include "platform/SetupProgram.h"
#include "platform/SystemProxy.h"
#include "platform/UserSeal.h"
#include "products/Product.h"
#include "update/Updater.h"

#include <cstdio>
#include <windows.h>

#include <wincrypt.h>

static void print (const juce::String& key, const juce::String& value)
{
    std::printf ("%s=%s\n", key.toRawUTF8(), value.toRawUTF8());
}

static int folders()
{
    print ("vst3", platform::defaultVst3Folder().getFullPathName());
    print ("registry", platform::defaultRegistryFile().getFullPathName());
    print ("account", platform::accountStoreFile().getFullPathName());
    print ("temp", platform::temporaryFolder().getFullPathName());
    print ("profile", platform::profileFolder().getFullPathName());
    print ("platform", platform::servicePlatform());
    juce::String value;
    print ("empty-variable-exists", platform::environmentVariableExists ("RUZAVIZ_PROBE_EMPTY", value) ? "1" : "0");
    print ("missing-variable-exists", platform::environmentVariableExists ("RUZAVIZ_PROBE_MISSING", value) ? "1" : "0");
    print ("variable", platform::environmentVariable ("RUZAVIZ_PROBE_VALUE"));
    return 0;
}

static int protect()
{
    const auto secret = juce::String::fromUTF8 (u8"{\"body\": \"s\u00e9cret\", \"sig\": \"0123\"}");
    juce::MemoryBlock plain (secret.toRawUTF8(), secret.getNumBytesAsUTF8());

    juce::MemoryBlock sealed, opened;
    auto sealedOk = platform::protectForUser (plain, sealed);
    print ("sealed", sealedOk ? "1" : "0");
    print ("sealed-hides-text", sealed.toString().contains ("cret") || sealed == plain ? "0" : "1");
    print ("opened", platform::unprotectForUser (sealed, opened) && opened == plain ? "1" : "0");
    print ("value-form", platform::unprotectForUser (platform::protectForUser (plain)) == plain ? "1" : "0");

    // A flipped byte anywhere in the sealed block must be refused, never
    // opened into different data.
    int refusedFlips = 0, openedFlips = 0, changedFlips = 0;
    for (size_t i = 0; i < sealed.getSize(); i += 7)
    {
        auto damaged = sealed;
        damaged[i] ^= 0x5a;
        if (! platform::unprotectForUser (damaged, opened))
            ++refusedFlips;
        else if (opened == plain)
            ++openedFlips;
        else
            ++changedFlips;
    }
    print ("damaged-refused", juce::String (refusedFlips));
    print ("damaged-opened-unchanged", juce::String (openedFlips));
    print ("damaged-opened-changed", juce::String (changedFlips));

    return sealedOk ? 0 : 1;
}

// The parameter text as the framework hands it to a windowed program: the
// command line after the program path and the blanks behind it.
static juce::String parameterText()
{
    return juce::String (juce::CharacterFunctions::findEndOfToken (juce::CharPointer_UTF16 (GetCommandLineW()),
                                                                   juce::CharPointer_UTF16 (L" "),
                                                                   juce::CharPointer_UTF16 (L"\""))
                             .findEndOfWhitespace());
}

static int accountRoundTrip()
{
    const auto record = juce::String::fromUTF8 (u8"{\"email\": \"j\u00fcrgen@example.com\", \"body\": \"secret-body\"}");
    account::AccountStore store;
    print ("file", store.file().getFullPathName());
    print ("written", store.write (record) ? "1" : "0");
    juce::MemoryBlock onDisk;
    store.file().loadFileAsData (onDisk);
    print ("file-hides-record", onDisk.getSize() > 0 && ! onDisk.toString().contains ("secret-body") ? "1" : "0");
    juce::String back;
    print ("read-back", store.read (back) && back == record ? "1" : "0");
    print ("removed", store.remove() && ! store.file().exists() ? "1" : "0");
    return 0;
}

static int hold (const juce::File& file)
{
    auto handle = CreateFileW (file.getFullPathName().toWideCharPointer(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return 1;
    auto marker = file.getSiblingFile (file.getFileName() + ".held");
    marker.replaceWithText ("held");
    auto release = file.getSiblingFile (file.getFileName() + ".release");
    for (int i = 0; i < 600 && ! release.exists(); ++i)
        Sleep (100);
    CloseHandle (handle);
    marker.deleteFile();
    release.deleteFile();
    return 0;
}

static int fetch (const juce::String& url, const juce::String& body)
{
    network::HttpRequest request;
    request.url = url;
    if (body.isNotEmpty())
    {
        request.method = "POST";
        request.headers.add ("Content-Type: application/json");
        request.body = body.toStdString();
    }
    network::HttpClient client;
    const auto reply = client.perform (request);
    print ("complete", reply.outcome == network::HttpReply::Outcome::complete ? "1" : "0");
    print ("status", juce::String (reply.status));
    return 0;
}

static int download (const juce::String& url, const juce::File& file)
{
    juce::int64 bytes = 0;
    {
        juce::FileOutputStream out (file);
        if (! out.openedOk() || out.truncate().failed())
            return 1;
        network::DownloadSink::Limits limits;
        limits.rewind = [&out]
        { return out.setPosition (0) && out.truncate().wasOk(); };
        network::DownloadSink sink (out, limits);
        network::HttpRequest request;
        request.url = url;
        network::HttpClient client;
        const auto reply = network::downloadResuming (client, request, sink, { 50, 50, 50, 50, 50 }, {});
        print ("complete", reply.outcome == network::HttpReply::Outcome::complete ? "1" : "0");
        print ("status", juce::String (reply.status));
        bytes = sink.received();
    }
    print ("size", juce::String (bytes));
    print ("sha256", digest::sha256OfFile (file));
    return 0;
}

static int trust (const juce::File& file)
{
    juce::MemoryBlock der;
    if (! file.loadFileAsData (der))
        return 1;
    auto store = CertOpenStore (CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
    if (store == nullptr)
        return 1;
    auto added = CertAddEncodedCertificateToStore (store, X509_ASN_ENCODING, static_cast<const BYTE*> (der.getData()),
                                                   static_cast<DWORD> (der.getSize()), CERT_STORE_ADD_REPLACE_EXISTING,
                                                   nullptr);
    CertCloseStore (store, 0);
    print ("trusted", added ? "1" : "0");
    return added ? 0 : 1;
}

static int lock (const juce::File& marker)
{
    platform::FileLock held;
    if (install::takeInstallLock (held, 60000).isNotEmpty())
        return 1;
    print ("lock", install::installLockFile().getFullPathName());
    std::fflush (stdout);
    marker.replaceWithText ("held");
    auto release = marker.getSiblingFile (marker.getFileName() + ".release");
    for (int i = 0; i < 600 && ! release.exists(); ++i)
        Sleep (100);
    marker.deleteFile();
    release.deleteFile();
    return 0;
}

static int remove (const juce::String& name, int timeoutMs)
{
    auto product = products::findProductByName (name);
    if (! product)
        return 2;
    juce::String error;
    auto removed = install::removePlugin (*product, error, timeoutMs);
    print ("removed", removed ? "1" : "0");
    print ("error", error);
    return 0;
}

int main (int argc, char** argv)
{
    auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    if (self.getFileName().startsWith ("OSKEL AUDIO Ruzaviz Setup "))
        return self.withFileExtension (".args").replaceWithText (parameterText()) ? 0 : 1;

    const juce::String command = argc > 1 ? argv[1] : "";

    if (command == "folders")
        return folders();
    if (command == "protect")
        return protect();
    if (command == "account")
        return accountRoundTrip();
    if (command == "hold" && argc > 2)
        return hold (juce::File (juce::String::fromUTF8 (argv[2])));
    if (command == "start" && argc > 2)
    {
        auto started = platform::startSetupProgram (juce::File (juce::String::fromUTF8 (argv[2])), update::Updater::setupSwitches());
        print ("started", started ? "1" : "0");
        return started ? 0 : 1;
    }
    if (command == "fetch" && argc > 2)
        return fetch (juce::String::fromUTF8 (argv[2]), argc > 3 ? juce::String::fromUTF8 (argv[3]) : juce::String());
    if (command == "proxy")
    {
        print ("https", platform::systemProxy ("https"));
        return 0;
    }
    if (command == "download" && argc > 3)
        return download (juce::String::fromUTF8 (argv[2]), juce::File (juce::String::fromUTF8 (argv[3])));
    if (command == "trust" && argc > 2)
        return trust (juce::File (juce::String::fromUTF8 (argv[2])));
    if (command == "lock" && argc > 2)
        return lock (juce::File (juce::String::fromUTF8 (argv[2])));
    if (command == "remove" && argc > 3)
        return remove (juce::String::fromUTF8 (argv[2]), juce::String (argv[3]).getIntValue());
    std::fputs ("usage: probe folders | protect | account | hold FILE | start FILE | fetch URL [BODY] | proxy | download URL FILE | trust FILE | lock FILE | remove NAME MS\n", stderr);
    return 2;
}
