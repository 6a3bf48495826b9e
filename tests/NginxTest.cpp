/*
 * Runs the HTTP client, package download, update check and login against an installed nginx, to
 * meet the behaviour of a real web server. An `Nginx` object writes a configuration into its own
 * folder, starts the server as a child process and afterwards reads its access log as evidence of
 * what was served. One shared server covers the static packages and the update. Other tests start
 * their own: one with certificates that must be refused, one as a proxy in front of a service that
 * goes away, and one that is ended or frozen in the middle of a download. The files a test needs
 * have to be in place before nginx is asked for them, and the port is known only after `start`.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <functional>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "account/AccountWorker.h"
#include "core/SupportLog.h"
#include "digest/FileDigest.h"
#include "install/PackageDownload.h"
#include "network/HttpClient.h"
#include "network/HttpFailure.h"
#include "products/Catalogue.h"
#include "products/Product.h"
#include "support/BuildPaths.h"
#include "support/TestSupport.h"
#include "support/UpdateRun.h"
#include "text/JsonText.h"
#include "tools/dev-service/DevService.h"
#include "update/Updater.h"

using testsupport::pumpUntil;
using testsupport::ScopedEnv;

namespace
{
// Binds to port 0, which lets the system choose a free port, and reads the choice back. The socket
// is closed again before nginx binds, so another process may take the port in between; `start`
// tries again for that reason. Returns 0 when a step fails.
int freeLoopbackPort()
{
    int fd = ::socket (AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    socklen_t length = sizeof (address);
    int port = 0;
    if (fd >= 0 && ::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0
        && ::getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length) == 0)
        port = ntohs (address.sin_port);
    if (fd >= 0)
        ::close (fd);
    return port;
}

// Connects and closes without sending anything. The probe therefore leaves no request line in the
// access log, which the TLS test expects to find empty.
bool accepts (int port)
{
    int fd = ::socket (AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    address.sin_port = htons ((uint16_t) port);
    bool ok = fd >= 0 && ::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0;
    if (fd >= 0)
        ::close (fd);
    return ok;
}

/** Debian's nginx on a loopback port, with its configuration, files, logs and pid file in
    a folder of the build tree; started as our child and ended by its own pid. */
class Nginx
{
public:
    explicit Nginx (const juce::File& folderToUse) : folder (folderToUse)
    {
        // A folder left by an earlier run could hold old logs, and the tests count log lines, so
        // it is emptied first. nginx does not create the folder for its logs itself.
        folder.deleteRecursively();
        www().createDirectory();
        for (auto* sub : { "tmp", "logs" })
            folder.getChildFile (sub).createDirectory();
    }

    ~Nginx()
    {
        // The server has to be gone before its folder is deleted, as it still writes logs and its
        // pid file there.
        stop();
        folder.deleteRecursively();
    }

    juce::File www() const { return folder.getChildFile ("www"); }
    // The TLS address uses the name "localhost" because certificates are checked against a host
    // name; plain HTTP uses the number. The port is that of the latest `start`.
    juce::String base() const { return (tls ? "https://localhost:" : "http://127.0.0.1:") + juce::String (port); }

    /** `server` is the body of the one server block; "PORT" in it is the listening port.
        With `overTls`, the block listens for TLS with the certificate and key named in it. */
    bool start (const juce::String& server, bool overTls = false, bool samePort = false)
    {
        // Kept together with the port so that `restart` can repeat the same set-up.
        tls = overTls;
        lastServer = server;
        // Up to three attempts, each with a new port unless the old one is asked for. While a
        // child is still running the loop is not entered and the call returns false, so `stop` has
        // to come first.
        for (int attempt = 0; attempt < 3 && pid <= 0; ++attempt)
        {
            // A restart needs the port that clients already hold in their addresses. Without an
            // earlier start there is none, and a free one is chosen after all.
            if (! samePort || port == 0)
                port = freeLoopbackPort();
            auto dir = folder.getFullPathName();
            auto tmp = dir + "/tmp";
            juce::String conf;
            // Started by root, the worker would drop to an account that may not enter the
            // build tree (a clone under /root, as CI's can be), and answer 403 to everything.
            if (::geteuid() == 0)
                conf << "user root root;\n";
            // "daemon off" keeps nginx in the process forked below, so `pid` stays the one to wait
            // for and to signal. The temporary paths are all set so that a server run by an
            // ordinary user writes only inside its own folder.
            conf << "daemon off;\nworker_processes 1;\npid " << dir << "/nginx.pid;\n"
                 << "error_log " << dir << "/logs/error.log;\n"
                 << "events { worker_connections 64; }\n"
                 << "http {\n  access_log " << dir << "/logs/access.log;\n  default_type application/octet-stream;\n"
                 << "  types { application/json json; application/zip zip; }\n"
                 << "  client_body_temp_path " << tmp << "/body;\n  proxy_temp_path " << tmp << "/proxy;\n"
                 << "  fastcgi_temp_path " << tmp << "/fastcgi;\n  uwsgi_temp_path " << tmp << "/uwsgi;\n"
                 << "  scgi_temp_path " << tmp << "/scgi;\n"
                 << "  server {\n    listen 127.0.0.1:" << port << (tls ? " ssl" : "") << ";\n    root " << www().getFullPathName() << ";\n"
                 << server.replace ("PORT", juce::String (port)) << "\n  }\n}\n";
            auto confFile = folder.getChildFile ("nginx.conf");
            if (! confFile.replaceWithText (conf))
                return false;

            // Built before the fork: in a process with several threads, the child should not
            // allocate memory between `fork` and `execl`.
            const std::string prefix = dir.toStdString() + "/", confPath = confFile.getFullPathName().toStdString(),
                              errorLog = dir.toStdString() + "/logs/error.log";
            pid = ::fork();
            // `execl` returns only when it fails. The child then leaves through `_exit`, which
            // runs none of the exit handlers and flushes none of the buffers it shares with the
            // test process.
            if (pid == 0)
            {
                ::execl ("/usr/sbin/nginx", "nginx", "-p", prefix.c_str(), "-e", errorLog.c_str(), "-c", confPath.c_str(),
                         static_cast<char*> (nullptr));
                ::_exit (127);
            }
            // Gives each attempt about 5 s (500 times 10 ms) to accept a connection, and ends
            // early when the child has exited.
            for (int i = 0; i < 500 && pid > 0; ++i)
            {
                if (accepts (port))
                    return true;
                int status = 0;
                if (::waitpid (pid, &status, WNOHANG) == pid)
                    pid = -1; // it ended: most likely the port was taken meanwhile
                else
                    std::this_thread::sleep_for (std::chrono::milliseconds (10));
            }
            // Does nothing if the child has already ended. It matters when the time ran out with
            // nginx still alive, which would otherwise keep the loop from trying again.
            stop();
        }
        return false;
    }

    void stop()
    {
        // Lets `stop` be called twice, as when a test stops the server and the destructor does so
        // again.
        if (pid <= 0)
            return;
        ::kill (pid, SIGTERM);
        int status = 0;
        // Waits about 5 s for an orderly end before killing the process. On either way out the
        // child is waited for, so no zombie remains, and `pid` goes back to -1 for the next
        // `start`.
        for (int i = 0; i < 500; ++i)
        {
            if (::waitpid (pid, &status, WNOHANG) == pid)
            {
                pid = -1;
                return;
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
        ::kill (pid, SIGKILL);
        ::waitpid (pid, &status, 0);
        pid = -1;
    }

    /** Back on the port it had, as after a crash and a restart. */
    bool restart() { return start (lastServer, tls, true); }

    juce::String errorLog() const { return folder.getChildFile ("logs/error.log").loadFileAsString(); }

    /** The request lines nginx served, as its access log has them. */
    juce::StringArray accessedPaths() const
    {
        juce::StringArray paths;
        for (auto& line : juce::StringArray::fromLines (folder.getChildFile ("logs/access.log").loadFileAsString()))
            if (line.isNotEmpty())
                paths.add (line.fromFirstOccurrenceOf ("\"", false, false).upToFirstOccurrenceOf ("\"", false, false));
        return paths;
    }

    /** Stops or continues nginx and its workers (found by their parent's id), as a machine
        that stops answering does. */
    int signalAll (int signalNumber) const
    {
        // Returns how many processes the signal reached, so that a caller can check that the
        // worker was found as well; 0 when no server is running.
        if (pid <= 0)
            return 0;
        int count = ::kill (pid, signalNumber) == 0 ? 1 : 0;
        if (auto* dir = ::opendir ("/proc"))
        {
            // Workers are children of the nginx we started, so every process in /proc is checked
            // for that parent. An entry without a stat file leaves `line` empty and is passed
            // over.
            while (auto* entry = ::readdir (dir))
            {
                // Read by hand: the framework sizes a file first, and these report a size of 0.
                char line[512] = {};
                if (auto* f = std::fopen (("/proc/" + std::string (entry->d_name) + "/stat").c_str(), "r"))
                {
                    if (std::fgets (line, sizeof (line), f) == nullptr)
                        line[0] = 0;
                    std::fclose (f);
                }
                const juce::String stat (line);
                // The process name stands in brackets and may itself contain spaces or brackets,
                // so splitting starts after the last one. From `812 (nginx) S 800 ...` the fields
                // are "S" and "800", and the second is the parent's id.
                auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", "");
                if (fields.size() > 1 && fields[1].getIntValue() == pid)
                    count += ::kill ((pid_t) juce::String (entry->d_name).getIntValue(), signalNumber) == 0 ? 1 : 0;
            }
            ::closedir (dir);
        }
        return count;
    }

    juce::String accessLog() const { return folder.getChildFile ("logs/access.log").loadFileAsString(); }

    /** The body bytes nginx sent for requests whose line contains `path`, from its access log. */
    juce::int64 bodyBytesSent (const juce::String& path) const
    {
        // Adds up all requests for the path, so a download continued in a second request counts
        // with both parts. nginx writes a line when a request ends, so one still in progress is
        // not included.
        juce::int64 total = 0;
        for (auto& line : juce::StringArray::fromLines (folder.getChildFile ("logs/access.log").loadFileAsString()))
            if (line.contains (path))
            {
                // Behind the request line come the status and the body size: `206 5000 "-" ...`
                // gives 5000 as the second field.
                auto fields = juce::StringArray::fromTokens (line.fromLastOccurrenceOf ("HTTP/1.1\" ", false, false), " ", "");
                total += fields.size() > 1 ? fields[1].getLargeIntValue() : 0;
            }
        return total;
    }

private:
    juce::File folder;
    juce::String lastServer;
    // Stays set after `stop`, which is what lets `restart` return to it. It is 0 until the first
    // start.
    int port = 0;
    // Above 0 only while there is a child to signal and wait for. That matters because `kill` with
    // 0 or -1 would reach a whole group of processes.
    pid_t pid = -1;
    bool tls = false;
};

// Made by a service that is never started, since writing the text needs no port. The nginx
// configurations here do not look at the credential.
juce::var credential()
{
    devservice::DevService signer;
    return jsontext::parse (signer.makeLicenseText (devservice::Account()));
}
} // namespace

/** One nginx for the suite, serving one package under four prefixes: as it is, chunked,
    gzip-compressed under the real digest, and with a HEAD that answers otherwise than GET. */
class RealWebServer : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Each early return leaves `running` false, and `SetUp` then fails every test of the suite
        // with a message.
        if (! juce::File ("/usr/sbin/nginx").existsAsFile())
            return;
        // The process id in the name keeps test processes that run at the same time out of each
        // other's folders.
        server = std::make_unique<Nginx> (juce::File (testsupport::build::executable).getParentDirectory().getChildFile ("nginx-test-" + juce::String (::getpid())));

        // Only builds the package and its digest; it is not started, because nginx does the
        // serving.
        devservice::DevService packer;
        std::string file, digest;
        if (! packer.packageFor ("kv-dust", file, digest))
            return;
        packageDigest = digest;
        auto www = server->www();
        // The same bytes are stored under three prefixes; the configuration below makes the
        // replies differ.
        for (auto* prefix : { "plain", "chunked", "head" })
        {
            www.getChildFile (prefix).createDirectory();
            juce::File (file).copyFileTo (www.getChildFile (prefix).getChildFile ("kv-dust.zip"));
        }
        juce::MemoryOutputStream packed;
        {
            // The compressor writes its last bytes when it is destroyed, so `packed` is complete
            // only after this inner block has closed.
            juce::GZIPCompressorOutputStream gzip (packed, 9);
            // Without the extra brackets this line would declare a function and not a stream.
            juce::FileInputStream in ((juce::File (file)));
            gzip.writeFromInputStream (in, -1);
        }
        www.getChildFile ("gzip").createDirectory();
        // Stored under the package's usual name, while the header sent with it carries the digest
        // of the uncompressed file.
        www.getChildFile ("gzip/kv-dust.zip").replaceWithData (packed.getData(), packed.getDataSize());

        // A setup program of 1.5 million bytes with the word "setup" repeated. Its content is
        // unimportant as long as size and digest agree with the manifest.
        juce::MemoryBlock program (1500000);
        for (size_t i = 0; i < program.getSize(); ++i)
            program[i] = "setup"[i % 5];
        auto setup = www.getChildFile ("downloads/ruzaviz-setup-0.2.0.run");
        setup.getParentDirectory().createDirectory();
        setup.replaceWithData (program.getData(), program.getSize());
        // The local string `digest` does not get in the way: before `::` only namespaces and types
        // are looked up.
        setupDigest = digest::sha256OfFile (setup);

        const juce::String headers = "add_header X-OSKEL-SHA256 " + juce::String (packageDigest) + "; add_header X-OSKEL-Version 1.4.2;";
        juce::String config;
        // A location with a pattern wins over the plain prefixes, so each /v1/download is
        // redirected to the file beside it. `sub_filter` looks for a text that does not occur,
        // which changes no byte but makes nginx drop the length and send chunks. The HEAD branch
        // answers with a false digest and no body.
        config << "    location ~ ^/(plain|chunked|gzip|head)/v1/download$ { return 302 /$1/kv-dust.zip; }\n"
               << "    location /plain/ { " << headers << " }\n"
               << "    location /chunked/ { " << headers << " sub_filter_types *; sub_filter '@@never-in-a-zip@@' ''; }\n"
               << "    location /gzip/ { " << headers << " add_header Content-Encoding gzip; }\n"
               << "    location /head/ { if ($request_method = HEAD) { add_header X-OSKEL-SHA256 0000; return 204; } " << headers
               << " }\n"
               << "    location /downloads/ { add_header Cache-Control no-store; }\n";
        // "PORT" stays in the text until the server runs, because the port is chosen only in
        // `start`.
        juce::String manifest;
        manifest << "{\"version\": \"0.2.0\", \"url\": \"http://127.0.0.1:PORT/downloads/ruzaviz-setup-0.2.0.run\", "
                 << "\"sha256\": \"" << setupDigest << "\", \"size\": " << (juce::int64) program.getSize() << "}";
        if (! server->start (config))
            return;
        // Written after the start, when the port is known, and with the port filled in before
        // signing, because a later change would no longer match the signature. nginx reads the
        // file when it is asked for, so it may appear this late.
        testsupport::writeSignedFile (www.getChildFile ("downloads/diradoz.json"),
                                      manifest.replace ("PORT", server->base().fromLastOccurrenceOf (":", false, false)));
        // Set last, so that it is true only when the package, the server and the manifest are all
        // in place.
        running = true;
    }

    static void TearDownTestSuite()
    {
        // Ends nginx and removes its folder here; the static pointer would otherwise hold both
        // until the process exits.
        server.reset();
    }

    void SetUp() override
    {
        // A failed ASSERT in `SetUp` keeps the test body from running. `server` is null when nginx
        // is not installed, hence the check before its log is read.
        ASSERT_TRUE (running) << "nginx did not start" << (server != nullptr ? server->errorLog() : juce::String());
    }

    struct Fetched
    {
        bool ok;
        juce::String error, version;
    };

    // Downloads through one prefix with a temporary folder of its own, so that a file found there
    // after a failure can only come from this download.
    Fetched fetch (const char* prefix)
    {
        testsupport::TempFolder temp;
        ScopedEnv tmpdir ("TMPDIR", temp.folder.getFullPathName().toRawUTF8());
        install::PackageDownload download (server->base() + "/" + prefix, *products::findProduct ("kv-dust"), credential());
        Fetched f { false, {}, {} };
        f.ok = download.fetch ({}, {}, f.error);
        f.version = download.version();
        if (! f.ok)
        {
            EXPECT_EQ (temp.folder.getNumberOfChildFiles (juce::File::findFiles), 0) << "a partial package stayed behind";
        }
        return f;
    }

    network::HttpReply get (const juce::String& path, const char* method = "GET")
    {
        network::HttpRequest request;
        request.method = method;
        request.url = server->base() + path;
        // Without this the client's default limit for a reply body would apply, which is meant for
        // JSON; here whole packages are read into memory.
        request.maxBodyBytes = 64 * 1024 * 1024;
        return network::HttpClient().perform (request);
    }

    // Shared by all tests of the suite and filled once in `SetUpTestSuite`; the tests only read
    // them.
    static inline std::unique_ptr<Nginx> server;
    static inline std::string packageDigest;
    static inline juce::String setupDigest;
    static inline bool running = false;
};

TEST_F (RealWebServer, InstallsAStaticPackageWithTheAddedHeadersThroughA302)
{
    // Looks at the plain reply first, so that a failure of the download below can be told apart
    // from a mistake in the configuration.
    auto reply = get ("/plain/kv-dust.zip");
    EXPECT_EQ (reply.status, 200);
    EXPECT_EQ (reply.header ("x-oskel-sha256"), juce::String (packageDigest));
    EXPECT_EQ (reply.header ("Content-Length"), juce::String ((juce::int64) reply.body.size()));

    auto f = fetch ("plain");
    EXPECT_TRUE (f.ok) << f.error;
    EXPECT_EQ (f.version, "1.4.2");
}

TEST_F (RealWebServer, AChunkedReplyWithoutLengthIsCheckedByItsDigest)
{
    // Makes sure that nginx really sent chunks and no length; otherwise the download below would
    // succeed without testing anything new.
    auto reply = get ("/chunked/kv-dust.zip");
    EXPECT_EQ (reply.status, 200);
    EXPECT_FALSE (reply.hasHeader ("Content-Length"));
    EXPECT_TRUE (reply.header ("Transfer-Encoding").containsIgnoreCase ("chunked"));

    auto f = fetch ("chunked");
    EXPECT_TRUE (f.ok) << f.error;
}

TEST_F (RealWebServer, AGzipReplyUnderThePackagesDigestIsRefused)
{
    auto reply = get ("/gzip/kv-dust.zip");
    EXPECT_EQ (reply.header ("Content-Encoding"), "gzip");

    // The digest belongs to the uncompressed package, so it can only fail to match if the bytes
    // are checked as they were sent, without being unpacked on the way.
    auto f = fetch ("gzip");
    EXPECT_FALSE (f.ok);
    EXPECT_EQ (f.error, install::PackageDownload::damaged);
}

TEST_F (RealWebServer, AHeadThatDiffersFromGetChangesNothing)
{
    // Had the download asked with HEAD and believed the answer, the digest "0000" would have made
    // it fail. Its success below shows that it goes by the GET reply.
    auto head = get ("/head/kv-dust.zip", "HEAD");
    EXPECT_EQ (head.status, 204);
    EXPECT_EQ (head.header ("X-OSKEL-SHA256"), "0000");
    EXPECT_TRUE (head.body.empty());

    auto f = fetch ("head");
    EXPECT_TRUE (f.ok) << f.error;
    EXPECT_EQ (f.version, "1.4.2");
}

TEST_F (RealWebServer, UpdatesFromAStaticManifestAndSetupProgram)
{
    testsupport::TempFolder temp;
    ScopedEnv tmpdir ("TMPDIR", temp.folder.getFullPathName().toRawUTF8());
    // Names the manifest directly, so the static file is used and not an address derived from the
    // site.
    ScopedEnv manifest ("OSKEL_DIRADOZ_MANIFEST", (server->base() + "/downloads/diradoz.json").toRawUTF8());
    ScopedEnv dryRun ("OSKEL_UPDATE_DRYRUN", "1");
    juce::String error, downloaded;
    EXPECT_TRUE (testsupport::checkAndDownloadUpdate (error, &downloaded)) << error;
    // The digest of the downloaded program is compared with that of the file nginx served, so the
    // content is checked and not only the success.
    EXPECT_EQ (downloaded, setupDigest);
    // The checked program stays in its private folder after the updater has gone.
    EXPECT_EQ (temp.folder.findChildFiles (juce::File::findDirectories, false, "OSKEL-Ruzaviz-setup-*").size(), 1);
}

// Nothing goes to a TLS peer the system does not vouch for: a self-signed certificate
// for the very host asked, or a certificate for another host, ends the request before
// anything is sent, as a service that cannot be reached.
TEST (RealWebServerOverTls, RefusesAPeerTheSystemDoesNotVouchFor)
{
    if (! juce::File ("/usr/sbin/nginx").existsAsFile() || ! juce::File ("/usr/bin/openssl").existsAsFile())
        GTEST_SKIP() << "nginx or openssl is not installed";
    for (auto* host : { "localhost", "elsewhere.invalid" })
    {
        SCOPED_TRACE (host);
        // Each round starts anew in the same folder, which the constructor empties and the
        // destructor removes.
        Nginx server (juce::File (testsupport::build::executable).getParentDirectory().getChildFile ("nginx-tls-test-" + juce::String (::getpid())));
        // Placed beside the document root and not in it, so nginx can read the key but does not
        // serve it.
        const auto cert = server.www().getSiblingFile ("service.pem"), key = server.www().getSiblingFile ("service.key");
        // Makes a key and a certificate signed by that same key, valid for two days. The host also
        // goes into the alternative name, which is where clients look for it.
        juce::ChildProcess openssl;
        ASSERT_TRUE (openssl.start (juce::StringArray { "/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                                                        "-days", "2", "-subj", juce::String ("/CN=") + host, "-addext",
                                                        juce::String ("subjectAltName=DNS:") + host, "-keyout",
                                                        key.getFullPathName(), "-out", cert.getFullPathName() },
                                    0));
        // Creating the key can take a while on a slow machine, hence the full minute.
        ASSERT_TRUE (openssl.waitForProcessToFinish (60000));
        ASSERT_EQ (openssl.getExitCode(), 0u);
        // The file exists, so a missing page cannot be the reason when the request fails.
        server.www().getChildFile ("catalog.json").replaceWithText ("{}");
        ASSERT_TRUE (server.start ("    ssl_certificate " + cert.getFullPathName() + ";\n    ssl_certificate_key "
                                       + key.getFullPathName() + ";\n",
                                   true))
            << server.errorLog();

        network::HttpRequest request;
        request.url = server.base() + "/catalog.json";
        network::HttpClient client;
        const auto reply = client.perform (request);
        EXPECT_EQ (reply.outcome, network::HttpReply::Outcome::unreachable);
        // An empty access log shows that the client gave up during the handshake, before any
        // request was sent.
        EXPECT_EQ (server.accessedPaths(), juce::StringArray());
        // The person is told why, after the sentence for any service out of reach.
        EXPECT_EQ (network::withReason (products::catalogueUnavailableMessage, reply),
                   "Couldn't reach OSKEL AUDIO. Check your internet connection. The connection is not secure: the server's certificate is not trusted.");
    }
}

/** The statuses nginx gave the requests for `path`, in order, from its access log. */
static std::vector<int> statusesOf (const juce::File& accessLog, const juce::String& path)
{
    // Reads the number that follows the quoted request: `"POST /a/poll HTTP/1.1" 502 157` gives
    // 502. The spaces around `path` keep a longer path that merely contains it from matching.
    std::vector<int> statuses;
    for (auto& line : juce::StringArray::fromLines (accessLog.loadFileAsString()))
    {
        auto request = line.fromFirstOccurrenceOf ("\"", false, false).upToFirstOccurrenceOf ("\"", false, false);
        if (request.contains (" " + path + " "))
            statuses.push_back (line.fromFirstOccurrenceOf ("\"", false, false).fromFirstOccurrenceOf ("\" ", false, false).getIntValue());
    }
    return statuses;
}

// nginx in front of the service, whose upstream goes away for a while and comes back: one
// location answers the polls meanwhile with its own 502 page, the other with a 503 and
// "Retry-After", as a maintenance set-up does. Either way the login that is waiting for
// the person's confirmation carries on and completes once the service is back.
TEST (RealWebServerInFront, ALoginOutlivesARestartOfTheServiceBehindIt)
{
    if (! juce::File ("/usr/sbin/nginx").existsAsFile())
        GTEST_SKIP() << "nginx is not installed";
    // Started before nginx, because its port has to be written into the proxy configuration.
    devservice::DevService service;
    const auto servicePort = service.start();
    ASSERT_NE (servicePort, 0);
    const auto folder = juce::File (testsupport::build::executable).getParentDirectory().getChildFile ("nginx-login-test-" + juce::String (::getpid()));
    Nginx nginx (folder);
    const juce::String upstream = "http://127.0.0.1:" + juce::String (servicePort) + "/";
    // The slash at the end of the upstream address replaces the matched prefix, so
    // /gateway/v1/device/poll reaches the service as /v1/device/poll. The "=" lets the named
    // location set the status, turning the 502 into a 503, and "always" is needed because nginx
    // otherwise leaves added headers off error replies.
    ASSERT_TRUE (nginx.start ("    location /gateway/ { proxy_pass " + upstream + "; }\n"
                              + "    location /maintenance/ { proxy_pass " + upstream + "; error_page 502 = @restarting; }\n"
                              + "    location @restarting { add_header Retry-After 1 always; return 503 '<html>Back soon</html>'; }\n"))
        << nginx.errorLog();

    for (auto* prefix : { "gateway", "maintenance" })
    {
        SCOPED_TRACE (prefix);
        testsupport::TempFolder temp;
        account::AccountWorker::Settings s;
        // Short waits let several polls fail and the login still finish within the time limits
        // below.
        s.pollIntervalMs = 30;
        s.retryAfterSecondMs = 60;
        // Reports success without opening anything; the test confirms the code itself.
        s.openBrowser = [] (const juce::String&)
        { return true; };
        // Keeps the account record in the temporary folder, so the login neither reads nor changes
        // that of the person running the tests.
        const auto record = temp.file ("account.json");
        s.storeFile = [record]
        { return record; };
        account::AccountWorker worker ("diradoz", nginx.base() + "/" + prefix, s);
        struct Result
        {
            bool arrived = false, ok = false;
            juce::String code;
        };
        // Shared with the callback, so the result stays valid for as long as either side holds it.
        auto result = std::make_shared<Result>();
        worker.startCommand (account::AccountCommand::login, [result] (bool success, const juce::String& code)
                             { *result = { true, success, code }; });
        const juce::String pollPath = juce::String ("/") + prefix + "/v1/device/poll";
        const auto accessLog = folder.getChildFile ("logs/access.log");
        // One poll at the service means that the login has its code and is waiting, which is the
        // state the restart is meant to hit.
        ASSERT_TRUE (service.waitForRequests ("/v1/device/poll", 1, 10000));
        // Read while the login is waiting and used only after the restart, so the service has to
        // keep its pending codes across `stop` and `start`.
        const auto code = service.latestUserCode();
        service.stop();
        // Counted from nginx's log, because the stopped service cannot see these polls.
        const auto failed = [&]
        {
            int n = 0;
            for (auto status : statusesOf (accessLog, pollPath))
                n += status >= 500 ? 1 : 0;
            return n;
        };
        // Also ends when the login gives up early, so the check below reports its code at once and
        // the test does not wait out the 20 s.
        ASSERT_TRUE (pumpUntil ([&]
                                { return failed() >= 3 || result->arrived; },
                                20000));
        EXPECT_FALSE (result->arrived) << result->code;
        // It has to be the same port, since nginx holds it in its configuration and is not
        // restarted.
        ASSERT_EQ (service.start (servicePort), servicePort);
        ASSERT_TRUE (service.confirm (code));
        ASSERT_TRUE (pumpUntil ([&]
                                { return result->arrived; },
                                20000));
        EXPECT_TRUE (result->ok) << result->code;
        EXPECT_EQ (worker.accountStatus ("kv-dust").state, account::AccountStatus::owned);
        const auto statuses = statusesOf (accessLog, pollPath);
        // Confirms that each prefix failed in its own way, 502 from the bare proxy and 503 from
        // the maintenance page.
        EXPECT_NE (std::find (statuses.begin(), statuses.end(), juce::String (prefix) == "gateway" ? 502 : 503), statuses.end());
        // The next prefix waits for its first poll by count, so the polls of this round must not
        // be counted again.
        service.clearLog();
    }
}

// nginx serves ranges and ETags itself: cut or stalled half-way through a package, it is
// asked only for the rest.
class RealWebServerCut : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! juce::File ("/usr/sbin/nginx").existsAsFile())
            GTEST_SKIP() << "nginx is not installed";
        // The size has to be changed before the package is built. At 8 MiB and the 1 MiB per
        // second allowed below, a transfer takes about 8 s, which leaves time to interrupt it.
        devservice::DevService packer;
        auto products = packer.products();
        for (auto& p : products)
            p.packageSize = 8 * 1024 * 1024;
        packer.setProducts (products);
        std::string file;
        ASSERT_TRUE (packer.packageFor ("kv-dust", file, digest));
        // The real size of the file, against which the bytes nginx sent are measured later.
        size = juce::File (file).getSize();
        server.www().getChildFile ("big").createDirectory();
        ASSERT_TRUE (juce::File (file).copyFileTo (server.www().getChildFile ("big/kv-dust.zip")));
        // Slow enough to be cut in the middle.
        ASSERT_TRUE (server.start ("    location = /big/v1/download { return 302 /big/kv-dust.zip; }\n"
                                   "    location /big/ { limit_rate 1m; add_header X-OSKEL-SHA256 "
                                   + juce::String (digest) + "; add_header X-OSKEL-Version 1.4.2; }\n"))
            << server.errorLog();
    }

    /** Runs the download on a thread of its own; `cut` is called once a third has arrived. */
    void download (const std::function<void()>& cut, int stallMs = 15000)
    {
        testsupport::TempFolder temp;
        ScopedEnv tmpdir ("TMPDIR", temp.folder.getFullPathName().toRawUTF8());
        install::PackageDownload::Settings settings;
        // How long a silent connection is put up with; the stall test shortens it to 2 s so that
        // the download gives up soon.
        settings.connectionTimeoutMs = stallMs;
        install::PackageDownload fetcher (server.base() + "/big", *products::findProduct ("kv-dust"), credential(), settings);
        // Written by the worker and polled by the test thread, hence atomic. `ok` and `error` are
        // plain because they are read only after `join`.
        std::atomic<double> fraction { 0.0 };
        std::atomic<bool> done { false };
        bool ok = false;
        juce::String error;
        std::thread worker ([&]
                            {
            ok = fetcher.fetch ({}, [&] (double f) { fraction = f; }, error);
            done = true; });

        EXPECT_TRUE (testsupport::waitFor ([&]
                                           { return fraction.load() > 0.3; },
                                           30000));
        // Runs on the test thread while the worker is still in the middle of its transfer.
        cut();
        EXPECT_TRUE (testsupport::waitFor ([&]
                                           { return done.load(); },
                                           60000));
        // Comes before the first ASSERT: returning with a thread that has not been joined would
        // end the whole process. The checks above are EXPECTs for the same reason.
        worker.join();
        ASSERT_TRUE (ok) << error;
        EXPECT_EQ (digest::sha256OfFile (fetcher.packageFile()), juce::String (digest));
        EXPECT_TRUE (server.accessLog().contains ("\"GET /big/kv-dust.zip HTTP/1.1\" 206 ")) << "the rest came as a range:\n"
                                                                                             << server.accessLog();
        // Looks only at what follows the first partial reply. A 200 there would mean that the
        // package was fetched again from the beginning.
        EXPECT_FALSE (server.accessLog().fromFirstOccurrenceOf ("\" 206 ", false, false).contains ("\" 200 ")) << "never started over";
    }

    // A member, so each test has a server and a log of its own and the checks on the log see only
    // its own download. Its folder exists before `SetUp` copies the package into it.
    Nginx server { juce::File (testsupport::build::executable).getParentDirectory().getChildFile ("nginx-cut-test-" + juce::String (::getpid())) };
    std::string digest;
    juce::int64 size = 0;
};

TEST_F (RealWebServerCut, KilledAndStartedAgainItServesTheRest)
{
    // Stopping leaves the files in place, and the restart returns to the same port, which the
    // running download holds in its address.
    download ([this]
              {
        server.stop();
        EXPECT_TRUE (server.restart()) << server.errorLog(); });
    const auto sent = server.bodyBytesSent ("/big/kv-dust.zip");
    // Allows 5 percent for bytes sent but lost in the cut. Starting over after 30 percent would
    // come to about 1.3 times the size and fail.
    EXPECT_LE ((double) sent, 1.05 * (double) size) << sent << " bytes for a package of " << size;
}

TEST_F (RealWebServerCut, AStalledTransferIsLeftAndContinued)
{
    download (
        [this]
        {
            // Only what is logged from here on counts: an earlier test in this process may
            // have resumed a download of its own.
            const auto logged = core::SupportLog::file().loadFileAsString().length();
            // A stopped process keeps its connections open but silent, unlike one that has ended,
            // so only the timeout can reveal it. Two is the least there can be: the parent and its
            // one worker.
            EXPECT_GE (server.signalAll (SIGSTOP), 2) << "nginx and its worker";
            // Our side gives up on the stalled transfer and says where it will go on.
            EXPECT_TRUE (testsupport::waitFor ([logged]
                                               { return core::SupportLog::file().loadFileAsString().substring (logged).contains ("resumes at byte"); },
                                               30000));
            // Comes only after the client has given up, since continuing earlier would let the
            // first transfer finish with nothing to resume. It is also needed for a quick end,
            // because a stopped process does not act on SIGTERM.
            server.signalAll (SIGCONT);
        },
        2000);
}
