#include "tools/dev-service/DevService.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include "text/JsonText.h"
#include "tools/dev-service/HeaderOrderRelay.h"
#include "tools/dev-service/SamplePackage.h"
#include "tools/dev-service/SitePages.h"
#include "tools/dev-service/UpdateSigning.h"

namespace devservice
{
namespace
{
// The most bytes hashed or sent in one step; the hashing buffers have this size too.
constexpr size_t chunkSize = 65536;
constexpr int lingerBeforeCutMs = 250;
const char* const jsonType = "application/json";

std::string lowerCase (std::string s)
{
    // The parameter is `unsigned char` because `std::tolower` is undefined for negative values,
    // which a plain `char` above 127 can be.
    std::transform (s.begin(), s.end(), s.begin(), [] (unsigned char c)
                    { return (char) std::tolower (c); });
    return s;
}

std::string upperCase (std::string s)
{
    std::transform (s.begin(), s.end(), s.begin(), [] (unsigned char c)
                    { return (char) std::toupper (c); });
    return s;
}

// Gives two characters per byte, so `randomHex (20)` is 40 characters long; `deviceStart` cuts its
// text into pairs on that basis.
std::string randomHex (size_t bytes)
{
    std::vector<unsigned char> data (bytes);
    if (RAND_bytes (data.data(), (int) bytes) != 1)
        for (auto& b : data)
            b = (unsigned char) std::rand(); // only if the system's generator is unavailable
    return toHex (data.data(), data.size());
}

std::string jsonText (const juce::var& v)
{
    return jsontext::toSingleLine (v).toStdString();
}

std::string errorBody (const std::string& code)
{
    // The `var` made from this pointer counts references and frees the object, so the bare `new`
    // needs no `delete`. The other replies are built the same way.
    auto* o = new juce::DynamicObject();
    o->setProperty ("error", juce::String (code));
    return jsonText (juce::var (o));
}

// Anything `jsontext::parse` refuses comes back as the void value, so callers test `isObject` or
// read members that then turn out empty.
juce::var parseJson (const std::string& text)
{
    return jsontext::parse (juce::String::fromUTF8 (text.data(), (int) text.size()));
}

// Keeps letters, digits and `-_.~` and writes each other byte as `%` with two hex digits: "a b"
// becomes "a%20b". It works on bytes, so a UTF-8 character of two bytes becomes two such groups.
std::string percentEncode (const std::string& s)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : s)
    {
        // Without the cast a byte above 127 could be negative, and `c >> 4` would index before the
        // start of `digits`.
        auto c = (unsigned char) ch;
        if (std::isalnum (c) || c == '-' || c == '_' || c == '.' || c == '~')
            out += (char) c;
        else
        {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

/** Bytes of the stand-in setup program: a harmless script padded with comment lines. */
struct SetupProgram
{
    std::string head;
    std::int64_t size = 0;

    explicit SetupProgram (std::int64_t wanted)
    {
        head = "#!/bin/sh\n"
               "# Stand-in setup program of the development service. It installs nothing;\n"
               "# when OSKEL_DEV_SETUP_LOG names a file it appends its switches there, and it\n"
               "# tells the app that started it that it has begun.\n"
               "if [ -n \"$OSKEL_DEV_SETUP_LOG\" ]; then printf 'setup %s\\n' \"$*\" >> \"$OSKEL_DEV_SETUP_LOG\"; fi\n"
               "if [ -n \"$OSKEL_SETUP_SIGN\" ]; then echo started > \"$OSKEL_SETUP_SIGN\"; fi\n"
               "exit 0\n";
        // A wanted size below the script's own length is raised to it, so the script is never cut
        // short. Read the real size from here, not from the number asked for.
        size = std::max<std::int64_t> (wanted, (std::int64_t) head.size());
    }

    // Each byte depends on its offset alone, so pieces may be asked for in any order and size and
    // still match the digest taken in `setupDigest`. After the script come lines of 63 `#` and a
    // newline; the last byte is a newline too, even when its line is shorter.
    void fill (char* out, size_t n, std::int64_t offset) const
    {
        for (size_t i = 0; i < n; ++i)
        {
            auto p = offset + (std::int64_t) i;
            if (p < (std::int64_t) head.size())
                out[i] = head[(size_t) p];
            else
                out[i] = ((p - (std::int64_t) head.size()) % 64 == 63 || p == size - 1) ? '\n' : '#';
        }
    }
};

using Filler = std::function<void (char* out, size_t n, std::int64_t offset)>;
} // namespace

// Compares names without regard to case and gives the first match. A missing header and an empty
// one both read as an empty string.
std::string LoggedRequest::header (const std::string& name) const
{
    auto wanted = lowerCase (name);
    for (auto& h : headers)
        if (lowerCase (h.first) == wanted)
            return h.second;
    return {};
}

std::vector<Product> defaultProducts()
{
    // The maker's catalogue as the service knows it, kept apart from the app's own table:
    // an id or name the app gets wrong then shows as a disagreement instead of matching itself.
    return {
        { "kv-dust", "KV-Dust", "1.4.2", 0 },
        { "kv-700t", "KV-700T", "2.0.1", 0 },
        { "kv-5l", "KV-5L", "1.1.0", 0 },
        { "kv-glue", "KV-Glue", "1.3.5", 0 },
        { "kv-tamer", "KV-Tamer", "1.0.3", 0 },
        { "kv-sibyl", "KV-Sibyl", "1.2.0", 0 },
    };
}

std::vector<std::string> defaultProductIds()
{
    std::vector<std::string> ids;
    for (auto& p : defaultProducts())
        ids.push_back (p.id);
    return ids;
}

// Holds all state of the service. `lock` and `buildLock` are not held together: code copies a
// product or manifest under `lock`, releases it and only then builds or hashes. Handlers must not
// take `serverLock`, since `stop` holds it while waiting for them to finish.
struct DevService::Impl
{
    struct QueuedFault
    {
        Fault fault;
        // Requests this fault still answers. `takeFault` counts a positive number down and drops
        // the fault at zero; a negative one is not counted and stays until `clearFaults`.
        int remaining = 1;
    };

    struct Login
    {
        std::string userCode;
        bool confirmed = false;
        // A copy, taken when the login starts and again when it is confirmed; the licence is made
        // from it, not from the current account.
        Account account;
    };

    struct BuiltPackage
    {
        std::string file, sha256;
        std::int64_t size = 0;
    };

    Options options;
    // The HMAC key for licences, set once in the constructor, so `signBody` can read it without a
    // lock.
    std::string key;
    std::string folder;
    // True only when the constructor made the folder itself; the destructor deletes nothing else,
    // so a folder named in the options is kept.
    bool ownFolder = false;

    mutable std::mutex lock; // everything below up to the server
    // Mutable, like `lock`, because `waitForRequests` is const and waits on it.
    mutable std::condition_variable logChanged;
    std::vector<Product> productList = defaultProducts();
    Account account;
    Manifest manifest;
    // By request path; the front of each queue is used up before the next fault has its turn.
    std::map<std::string, std::deque<QueuedFault>> faults;
    // By chain number: the fault that the end of a redirect chain still has to meet. `clearFaults`
    // leaves these alone, so a chain under way runs to its end.
    std::map<int, Fault> chains;
    int nextChain = 1;
    std::map<std::string, Login> logins; // by device code
    std::string latestUser, lastLicense;
    // The manifest text last served, which its signature signs; unset before the first.
    bool manifestServed = false;
    std::string lastManifest;
    std::vector<LoggedRequest> log;

    std::mutex buildLock;
    // By a key made of product id, version, size and given file; see `buildPackage`.
    std::map<std::string, BuiltPackage> built;
    std::map<std::string, std::string> packageFiles; // by product id, under buildLock
    // By size written as text, which is enough because the size alone decides the generated
    // program's bytes. Under `buildLock`.
    std::map<std::string, std::string> setupDigests;

    std::mutex waitLock;
    std::condition_variable waitWake;
    std::atomic<bool> stopping { false };
    // Counts body bytes that `stream` handed over successfully; JSON replies, pages and error
    // texts are not in it.
    std::atomic<std::int64_t> bytesSent { 0 };

    std::mutex serverLock;
    std::unique_ptr<httplib::Server> server;
    std::thread listener;
    // Set only when the options give a header order. The relay then holds the public port and the
    // server sits behind it on another.
    std::unique_ptr<HeaderOrderRelay> relay;
    // The port clients use: the relay's when there is one. Atomic so that `base` can read it
    // without `serverLock`; `stop` leaves it as it was.
    std::atomic<int> boundPort { 0 };

    Impl (Options o) : options (std::move (o))
    {
        // A generated key is 64 hex characters, and those characters themselves are the key, not
        // the 32 bytes they spell.
        key = options.signingKey.empty() ? randomHex (32) : options.signingKey;
        if (options.packageFolder.empty())
        {
            std::string pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                      .getChildFile ("oskel-dev-service-XXXXXX")
                                      .getFullPathName()
                                      .toStdString();
            // `mkdtemp` replaces the six X characters in place and needs a terminated, writable
            // buffer. When it fails, `folder` stays empty and `buildPackage` refuses to generate
            // packages.
            std::vector<char> buffer (pattern.begin(), pattern.end());
            buffer.push_back (0);
            if (::mkdtemp (buffer.data()) != nullptr)
            {
                folder = buffer.data();
                ownFolder = true;
            }
        }
        else
        {
            folder = options.packageFolder;
            juce::File (folder).createDirectory();
        }
    }

    ~Impl()
    {
        if (ownFolder)
            juce::File (folder).deleteRecursively();
    }

    /** Sleeps, waking early when the service stops; false when it stopped. */
    bool pause (int ms)
    {
        std::unique_lock<std::mutex> l (waitLock);
        // `wait_for` gives the predicate's last value, hence the negation. The predicate is tested
        // before sleeping and after each wake-up: a stop already under way returns false at once,
        // and a stray wake-up does not shorten the sleep.
        return ! waitWake.wait_for (l, std::chrono::milliseconds (ms), [this]
                                    { return stopping.load(); });
    }

    std::string base() const { return "http://127.0.0.1:" + std::to_string (boundPort.load()); }

    // HMAC-SHA256 over the exact bytes of `body`, as hex. The same JSON with other spacing or
    // member order gets another signature, so signed text must be passed around unchanged.
    std::string signBody (const std::string& body) const
    {
        unsigned char mac[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        HMAC (EVP_sha256(), key.data(), (int) key.size(), (const unsigned char*) body.data(), body.size(), mac, &length);
        return toHex (mac, length);
    }

    // The inner object is turned into text first and stored as a string in the outer one. The
    // client can then send back exactly the text that was signed, and `download` can verify it
    // without writing the JSON again. Takes no lock, which lets `devicePoll` call it while holding
    // `lock`.
    std::string licenseFor (const Account& a) const
    {
        juce::Array<juce::var> owned;
        for (auto& id : a.products)
            owned.add (juce::String (id));
        auto* body = new juce::DynamicObject();
        body->setProperty ("v", a.recordVersion);
        body->setProperty ("email", juce::String (a.email));
        body->setProperty ("products", owned);
        body->setProperty ("issued", (juce::int64) std::chrono::duration_cast<std::chrono::seconds> (
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count());
        auto bodyText = jsonText (juce::var (body));
        auto* record = new juce::DynamicObject();
        record->setProperty ("body", juce::String (bodyText));
        record->setProperty ("sig", juce::String (signBody (bodyText)));
        return jsonText (juce::var (record));
    }

    // Gives the package from the cache or makes it, holding `buildLock` throughout, so
    // simultaneous requests for one product build it once. A failure is not remembered: the next
    // call tries again.
    bool buildPackage (const Product& p, BuiltPackage& out)
    {
        std::lock_guard<std::mutex> g (buildLock);
        auto served = packageFiles.find (p.id);
        const auto given = served != packageFiles.end() ? served->second : std::string();
        // A changed version, size or file gives a new key and so a new entry. The key holds the
        // path of a given file, not its contents, so a different file has to come under a
        // different path to be measured anew.
        auto keyText = p.id + "|" + p.version + "|" + std::to_string (p.packageSize) + "|" + given;
        auto found = built.find (keyText);
        if (found != built.end())
        {
            out = found->second;
            return true;
        }
        BuiltPackage b;
        if (! given.empty())
        {
            b.file = given;
            b.size = fileSize (b.file);
            b.sha256 = fileDigest (b.file);
            // `fileSize` gives -1 for anything but a regular file and `fileDigest` an empty text
            // when reading fails; either one keeps the entry out of the cache.
            if (b.size < 0 || b.sha256.empty())
                return false;
            built[keyText] = b;
            out = b;
            return true;
        }
        // Version and size are part of the name, so packages of different settings do not
        // overwrite each other: version 1.4.2 of `kv-dust` with size 1000 becomes
        // `kv-dust-1.4.2-1000.zip`.
        b.file = folder + "/" + p.id + "-" + p.version + "-" + std::to_string (p.packageSize) + ".zip";
        if (folder.empty() || ! writeSamplePackage (b.file, p, b.sha256, b.size))
            return false;
        built[keyText] = b;
        out = b;
        return true;
    }

    /** The digest of a real setup program on disk; empty when it cannot be read. */
    static std::string fileDigest (const std::string& path)
    {
        std::unique_ptr<std::FILE, int (*) (std::FILE*)> file (std::fopen (path.c_str(), "rb"), &std::fclose);
        if (file == nullptr)
            return {};
        std::unique_ptr<EVP_MD_CTX, void (*) (EVP_MD_CTX*)> sha (EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        EVP_DigestInit_ex (sha.get(), EVP_sha256(), nullptr);
        std::vector<char> buffer (chunkSize);
        for (;;)
        {
            // `fread` gives 0 both at the end and on an error. The `ferror` test after the loop
            // tells them apart, so a file read halfway does not yield a digest.
            auto n = std::fread (buffer.data(), 1, buffer.size(), file.get());
            if (n == 0)
                break;
            EVP_DigestUpdate (sha.get(), buffer.data(), n);
        }
        unsigned char digest[32];
        unsigned int length = 0;
        EVP_DigestFinal_ex (sha.get(), digest, &length);
        return std::ferror (file.get()) ? std::string() : toHex (digest, length);
    }

    static std::int64_t fileSize (const std::string& path)
    {
        // -1 rather than 0 for a missing path or a folder, so that an empty file can still be told
        // from none.
        struct stat info;
        return ::stat (path.c_str(), &info) == 0 && S_ISREG (info.st_mode) ? (std::int64_t) info.st_size : -1;
    }

    // A real file is hashed again on every call, so a change on disk shows at once; the digest of
    // the generated program comes from a cache.
    std::string setupDigest (const Manifest& m)
    {
        return m.programFile.empty() ? setupDigest (SetupProgram (m.programSize)) : fileDigest (m.programFile);
    }

    // The generated size is taken from a constructed `SetupProgram`, which may have raised it. An
    // unreadable file counts as 0, since -1 would otherwise reach the manifest.
    std::int64_t setupSize (const Manifest& m) const
    {
        return m.programFile.empty() ? SetupProgram (m.programSize).size : std::max<std::int64_t> (fileSize (m.programFile), 0);
    }

    // Hashes the program piece by piece without holding it whole. A size of 150000 takes pieces of
    // 65536, 65536 and 18928 bytes.
    std::string setupDigest (const SetupProgram& program)
    {
        std::lock_guard<std::mutex> g (buildLock);
        auto keyText = std::to_string (program.size);
        auto found = setupDigests.find (keyText);
        if (found != setupDigests.end())
            return found->second;
        std::unique_ptr<EVP_MD_CTX, void (*) (EVP_MD_CTX*)> sha (EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        EVP_DigestInit_ex (sha.get(), EVP_sha256(), nullptr);
        std::vector<char> buffer (chunkSize);
        for (std::int64_t done = 0; done < program.size;)
        {
            auto n = (size_t) std::min<std::int64_t> ((std::int64_t) chunkSize, program.size - done);
            program.fill (buffer.data(), n, done);
            EVP_DigestUpdate (sha.get(), buffer.data(), n);
            done += (std::int64_t) n;
        }
        unsigned char digest[32];
        unsigned int length = 0;
        EVP_DigestFinal_ex (sha.get(), digest, &length);
        return setupDigests[keyText] = toHex (digest, length);
    }

    // Version 1.2.0 without a name of its own gives `ruzaviz-setup-1.2.0.run`. `route` compares
    // this plain form with the decoded path, while `manifestText` percent-encodes it for the URL.
    std::string setupFileName (const Manifest& m) const
    {
        return m.setupFileName.empty() ? "ruzaviz-setup-" + m.version + ".run" : m.setupFileName;
    }

    // ---- request handling -------------------------------------------------------------

    void record (const httplib::Request& req)
    {
        // The entry is filled before the lock is taken, so copying a large body does not hold up
        // other requests.
        LoggedRequest r;
        r.method = req.method;
        r.path = req.path;
        r.target = req.target;
        // The server library adds these four entries to the headers itself; without the filter the
        // log would show headers the client did not send.
        for (auto& h : req.headers)
            if (h.first != "REMOTE_ADDR" && h.first != "REMOTE_PORT" && h.first != "LOCAL_ADDR" && h.first != "LOCAL_PORT")
                r.headers.emplace_back (h.first, h.second);
        r.body = req.body;
        // From the steady clock: good for the time between two requests, not for a time of day.
        r.receivedMs = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now().time_since_epoch()).count();
        std::lock_guard<std::mutex> g (lock);
        log.push_back (std::move (r));
        logChanged.notify_all();
    }

    /** The fault for this request: the rest of a redirect chain, or the next queued one. */
    Fault takeFault (const httplib::Request& req, bool& chained)
    {
        std::lock_guard<std::mutex> g (lock);
        chained = false;
        if (req.has_param ("_chain"))
        {
            // Text that is not a number becomes 0, and numbering starts at 1, so it finds no
            // chain. An unknown chain gets a default fault and uses up nothing from the path's
            // queue.
            auto found = chains.find (std::atoi (req.get_param_value ("_chain").c_str()));
            if (found != chains.end())
            {
                chained = true;
                return found->second;
            }
            return {};
        }
        auto queue = faults.find (req.path);
        if (queue == faults.end() || queue->second.empty())
            return {};
        auto& front = queue->second.front();
        // Copied before `pop_front`, which destroys the element `front` refers to. With two uses,
        // the first request lowers the count to 1 and the second to 0, which removes it.
        auto fault = front.fault;
        if (front.remaining > 0 && --front.remaining == 0)
            queue->second.pop_front();
        return fault;
    }

    // Answers one hop, in one of two ways: to the same target under another base address, with no
    // chain kept, or back to this service with the chain's state in the query.
    void redirect (const httplib::Request& req, httplib::Response& res, const Fault& fault)
    {
        if (! fault.redirectBase.empty())
        {
            res.status = fault.redirectStatus;
            res.set_header ("Location", fault.redirectBase + req.target);
            res.set_content ("", "text/plain");
            return;
        }
        // `hop` is the number of redirects still to give, this one included. With `redirects` at
        // 2, the first reply points to `_hop=1`, the second to `_hop=0`, and the third request is
        // served; the log then holds three requests.
        int chain = 0, hop = fault.redirects, code = fault.redirectStatus;
        {
            std::lock_guard<std::mutex> g (lock);
            if (req.has_param ("_chain"))
            {
                chain = std::atoi (req.get_param_value ("_chain").c_str());
                hop = std::atoi (req.get_param_value ("_hop").c_str());
                auto found = chains.find (chain);
                if (found != chains.end())
                    code = found->second.redirectStatus;
            }
            else
            {
                chain = nextChain++;
                // The rest of the fault, such as a status or a cut body, waits for the last hop.
                // Its own redirect count is cleared because from here on the count travels in
                // `_hop`.
                auto rest = fault;
                rest.redirects = 0;
                chains[chain] = rest;
            }
        }
        // The client's own parameters are kept and the old chain pair is dropped, so it does not
        // pile up hop by hop. Parameters arrive decoded and need encoding again.
        std::string query;
        for (auto& p : req.params)
            if (p.first != "_chain" && p.first != "_hop")
                query += percentEncode (p.first) + "=" + percentEncode (p.second) + "&";
        query += "_chain=" + std::to_string (chain) + "&_hop=" + std::to_string (hop - 1);
        res.status = code;
        res.set_header ("Location", base() + req.path + "?" + query);
        res.set_content ("", "text/plain");
    }

    void json (httplib::Response& res, int status, const std::string& body)
    {
        res.status = status;
        res.set_content (body, jsonType);
    }

    // The order decides how parts of one fault combine: redirects first, then the wait, then an
    // error status, then a replaced body. Whatever shapes a download is left to `route` and
    // `stream`. A fault with both a wait and a status therefore waits and then fails.
    void handle (const httplib::Request& req, httplib::Response& res)
    {
        // Logged before any wait, so `waitForRequests` sees a request that is still being held.
        record (req);
        // Replies are never cached. The header also sorts first (the server writes
        // headers in name order): the framework's curl reader drops the first header
        // line after the status, and real servers lead with one nobody reads either.
        res.set_header ("Cache-Control", "no-store");
        bool chained = false;
        auto fault = takeFault (req, chained);

        // Within a chain the count comes from the query, since the stored fault has its own set to
        // 0.
        int hopsLeft = chained ? std::atoi (req.get_param_value ("_hop").c_str()) : fault.redirects;
        if (hopsLeft > 0)
        {
            redirect (req, res, fault);
            return;
        }
        // False from `pause` means the service is stopping; the held request then gets a 503 at
        // once and `stop` need not wait out the rest.
        if (fault.hangMs > 0 && ! pause (fault.hangMs))
        {
            json (res, 503, errorBody ("STOPPING"));
            return;
        }
        if (fault.status != 0)
        {
            // Or the server library answers a Range to this text with a 416 of its own.
            const_cast<httplib::Request&> (req).ranges.clear();
            res.status = fault.status;
            if (! fault.retryAfter.empty())
                res.set_header ("Retry-After", fault.retryAfter);
            if (! fault.error.empty())
                res.set_content (errorBody (fault.error), jsonType);
            else
                res.set_content (fault.body.empty() ? std::string ("Internal Server Error") : fault.body, "text/plain");
            return;
        }
        if (fault.replaceBody)
        {
            // A replaced manifest is remembered like a real one, so the signature asked for next
            // matches the text the client received.
            if (isManifestPath (req.path))
                servedManifest (fault.replacement);
            json (res, 200, fault.replacement);
            return;
        }
        route (req, res, fault);
    }

    // Chooses by path and by whether the method is POST; the other methods registered in `start`
    // go the same way as GET. What matches nothing ends in the JSON 404 at the bottom.
    void route (const httplib::Request& req, httplib::Response& res, const Fault& fault)
    {
        const auto& path = req.path;
        const bool post = req.method == "POST";
        if (path == "/v1/catalog" && ! post)
            return catalogue (req, res);
        if (path == "/v1/device/start" && post)
            return deviceStart (req, res);
        if (path == "/v1/device/poll" && post)
            return devicePoll (req, res);
        if (path == "/v1/download" && post)
            return download (req, res, fault);
        if (path == "/login/confirm" && post)
        {
            auto code = req.get_param_value ("userCode");
            auto ok = confirmCode (code);
            res.status = ok ? 200 : 404;
            res.set_content (confirmationPage (ok, code), "text/html; charset=utf-8");
            return;
        }
        if (isManifestPath (path) && ! post)
            return manifestReply (res);
        // The length test comes first because `path.size() - 4` would wrap round for a shorter
        // path. `/downloads/diradoz.json.sig` is checked as `/downloads/diradoz.json`.
        if (! post && path.size() > 4 && path.compare (path.size() - 4, 4, ".sig") == 0 && isManifestPath (path.substr (0, path.size() - 4)))
            return signatureReply (res);
        if (! post && path == "/")
        {
            std::vector<Product> list;
            Account a;
            {
                // Copied so that the page is put together without holding up other requests.
                std::lock_guard<std::mutex> g (lock);
                list = productList;
                a = account;
            }
            res.set_content (sitePage (list, a), "text/html; charset=utf-8");
            return;
        }
        if (! post && path.rfind ("/downloads/", 0) == 0)
        {
            Manifest m;
            {
                std::lock_guard<std::mutex> g (lock);
                m = manifest;
            }
            if (path == "/downloads/" + setupFileName (m) && ! m.programFile.empty())
            {
                // Shared because the body is read after this function has returned: the filler's
                // copy keeps the file open until the server drops it. A `shared_ptr` calls its
                // deleter even for a null pointer, hence the test inside.
                std::shared_ptr<std::FILE> file (std::fopen (m.programFile.c_str(), "rb"), [] (std::FILE* f)
                                                 { if (f) std::fclose (f); });
                auto size = fileSize (m.programFile);
                if (file == nullptr || size < 0)
                    return json (res, 500, errorBody ("SETUP_UNAVAILABLE"));
                stream (
                    req, res, size, "application/octet-stream", fault, [file] (char* out, size_t n, std::int64_t offset)
                    {
                    // `pread` takes its own offset and leaves the file position alone. A read that
                    // falls short is turned into zeros, so the body keeps its announced length and
                    // the digest shows the difference.
                    if (::pread (::fileno (file.get()), out, n, (off_t) offset) != (ssize_t) n)
                        std::fill (out, out + n, 0); },
                    fileDigest (m.programFile));
                return;
            }
            if (path == "/downloads/" + setupFileName (m))
            {
                // Shared for the same reason as a file would be: the filler runs after this
                // function has returned.
                auto program = std::make_shared<SetupProgram> (m.programSize);
                stream (
                    req, res, program->size, "application/octet-stream", fault,
                    [program] (char* out, size_t n, std::int64_t offset)
                    { program->fill (out, n, offset); },
                    setupDigest (*program));
                return;
            }
        }
        json (res, 404, errorBody ("NOT_FOUND"));
    }

    void catalogue (const httplib::Request& req, httplib::Response& res)
    {
        // Any platform will do, but one must be given; the list does not depend on it.
        if (req.get_param_value ("platform").empty())
            return json (res, 400, errorBody ("BAD_REQUEST"));
        juce::Array<juce::var> entries;
        {
            std::lock_guard<std::mutex> g (lock);
            for (auto& p : productList)
            {
                auto* e = new juce::DynamicObject();
                e->setProperty ("id", juce::String (p.id));
                e->setProperty ("name", juce::String (p.name));
                e->setProperty ("version", juce::String (p.version));
                entries.add (juce::var (e));
            }
        }
        auto* reply = new juce::DynamicObject();
        reply->setProperty ("products", entries);
        json (res, 200, jsonText (juce::var (reply)));
    }

    void deviceStart (const httplib::Request& req, httplib::Response& res)
    {
        if (! parseJson (req.body).isObject())
            return json (res, 400, errorBody ("BAD_REQUEST"));
        // Twenty capital letters, matching the `% 20` below. `confirmCode` turns what it is given
        // into capitals, so a small letter in here could not be matched.
        static const char alphabet[] = "BCDFGHJKLMNPQRSTVWXZ";
        auto random = randomHex (8);
        std::string user;
        for (size_t i = 0; i < 8; ++i)
        {
            if (i == 4)
                user += '-';
            // Each letter uses one random byte, two hex digits: `2f` is 47, 47 % 20 is 7, and that
            // picks `K`. The finished code has nine characters, a hyphen in the middle.
            user += alphabet[(unsigned) std::stoi (random.substr (i * 2, 2), nullptr, 16) % 20];
        }
        auto device = randomHex (20);
        {
            std::lock_guard<std::mutex> g (lock);
            Login login;
            login.userCode = user;
            login.confirmed = options.autoConfirm;
            // With `autoConfirm` no confirmation follows, so this copy is the one the licence is
            // made from.
            login.account = account;
            logins[device] = login;
            latestUser = user;
        }
        auto* reply = new juce::DynamicObject();
        reply->setProperty ("deviceCode", juce::String (device));
        reply->setProperty ("userCode", juce::String (user));
        // These two values are only told to the client; the service neither limits polling nor
        // ends a login by them.
        reply->setProperty ("interval", 3);
        reply->setProperty ("expiresIn", 600);
        json (res, 200, jsonText (juce::var (reply)));
    }

    void devicePoll (const httplib::Request& req, httplib::Response& res)
    {
        // A body that is not JSON reads as an empty code, finds no login and gets the same 400 as
        // an unknown one.
        auto device = parseJson (req.body)["deviceCode"].toString().toStdString();
        std::lock_guard<std::mutex> g (lock);
        auto found = logins.find (device);
        if (found == logins.end())
            return json (res, 400, errorBody ("INVALID_DEVICE_CODE"));
        if (! found->second.confirmed)
            return json (res, 200, "{\"status\": \"pending\"}");
        // Made anew at each successful poll; the login stays, so the same device code can be
        // polled again. The text kept is the one sent.
        lastLicense = licenseFor (found->second.account);
        // The licence is JSON already and goes in without quotes, so the client receives an
        // object, not a string.
        json (res, 200, "{\"status\": \"ok\", \"license\": " + lastLicense + "}");
    }

    bool confirmCode (const std::string& code)
    {
        // Blanks around the code and small letters are forgiven, the hyphen is not: " bcdf-ghjk "
        // finds `BCDF-GHJK`, "bcdfghjk" does not.
        auto wanted = upperCase (juce::String (code).trim().toStdString());
        std::lock_guard<std::mutex> g (lock);
        for (auto& l : logins)
        {
            if (l.second.userCode == wanted && ! wanted.empty())
            {
                l.second.confirmed = true;
                // Takes the account as it is now, so one set between the start of a login and its
                // confirmation is the one that counts.
                l.second.account = account;
                return true;
            }
        }
        return false;
    }

    // Checks run from the request's form (400) through signature and licence version (401) and
    // product (404) to ownership (403); the package is built only after all of them have passed.
    void download (const httplib::Request& req, httplib::Response& res, const Fault& fault)
    {
        auto request = parseJson (req.body);
        if (! request.isObject() || ! request["body"].isString() || ! request["sig"].isString())
            return json (res, 400, errorBody ("BAD_REQUEST"));
        auto body = request["body"].toString().toStdString();
        auto sig = request["sig"].toString().toStdString();
        // The signature is checked over the text as received, before it is parsed, so nothing
        // inside an unsigned licence is acted on.
        auto expected = signBody (body);
        // `CRYPTO_memcmp` reads the same length from both sides, so the sizes must be compared
        // first. Its time does not depend on where the two differ.
        if (sig.size() != expected.size() || CRYPTO_memcmp (sig.data(), expected.data(), sig.size()) != 0)
            return json (res, 401, errorBody ("INVALID_LICENSE"));
        auto license = parseJson (body);
        // The version must be a JSON integer equal to 2; the string "2" is refused.
        if (! license.isObject() || ! license["v"].isInt() || (int) license["v"] != 2)
            return json (res, 401, errorBody ("INVALID_LICENSE"));

        // The wanted product stands beside the signed text, not in it: the licence says what is
        // owned, the request which of it to send.
        auto id = request["product"].toString().toStdString();
        Product product;
        bool known = false;
        {
            std::lock_guard<std::mutex> g (lock);
            for (auto& p : productList)
                if (p.id == id)
                {
                    product = p;
                    known = true;
                }
        }
        if (! known)
            return json (res, 404, errorBody ("UNKNOWN_PRODUCT"));
        bool owned = false;
        // `getArray` gives null when the member is missing or is no list; nothing is owned then,
        // and the reply is 403.
        if (auto* list = license["products"].getArray())
            for (auto& entry : *list)
                owned = owned || (entry.isString() && entry.toString().toStdString() == id);
        if (! owned)
            return json (res, 403, errorBody ("NOT_OWNED"));

        BuiltPackage package;
        if (! buildPackage (product, package))
            return json (res, 500, errorBody ("PACKAGE_UNAVAILABLE"));

        if (! fault.noVersion)
            res.set_header ("X-OSKEL-Version", product.version);
        if (! fault.noDigest)
        {
            // Only the header is altered. The wrong digest differs in its first character and
            // keeps its length, so it still looks like a digest; `stream` gets the true one for
            // the ETag.
            auto digest = package.sha256;
            if (fault.wrongDigest)
                digest[0] = digest[0] == '0' ? '1' : '0';
            res.set_header ("X-OSKEL-SHA256", fault.upperCaseDigest ? upperCase (digest) : digest);
        }

        std::shared_ptr<std::FILE> file (std::fopen (package.file.c_str(), "rb"), [] (std::FILE* f)
                                         { if (f) std::fclose (f); });
        if (file == nullptr)
            return json (res, 500, errorBody ("PACKAGE_UNAVAILABLE"));
        stream (
            req, res, package.size, "application/zip", fault, [file] (char* out, size_t n, std::int64_t offset)
            {
            if (::pread (::fileno (file.get()), out, n, (off_t) offset) != (ssize_t) n)
                std::fill (out, out + n, 0); },
            package.sha256);
    }

    // Both names give the same manifest; `route` and `handle` rely on this one test.
    static bool isManifestPath (const std::string& path)
    {
        return path == "/downloads/diradoz.json" || path == "/downloads/diradoz-linux.json";
    }

    // Each override replaces one field and leaves the others true, so a single disagreement can be
    // staged. The digest is worked out only without an override, and after `lock` has been
    // released.
    std::string manifestText()
    {
        Manifest m;
        {
            std::lock_guard<std::mutex> g (lock);
            m = manifest;
        }
        auto* reply = new juce::DynamicObject();
        reply->setProperty ("version", juce::String (m.version));
        reply->setProperty ("url", juce::String (m.overrideUrl ? m.url : base() + "/downloads/" + percentEncode (setupFileName (m))));
        reply->setProperty ("sha256", juce::String (m.overrideSha256 ? m.sha256 : setupDigest (m)));
        reply->setProperty ("size", (juce::int64) (m.overrideSize ? m.size : setupSize (m)));
        return jsonText (juce::var (reply));
    }

    void servedManifest (const std::string& text)
    {
        std::lock_guard<std::mutex> g (lock);
        manifestServed = true;
        lastManifest = text;
    }

    void manifestReply (httplib::Response& res)
    {
        // The text is remembered before it is sent, so a client that asks for the signature right
        // after reading it gets one for that very text.
        auto text = manifestText();
        servedManifest (text);
        json (res, 200, text);
    }

    // Signs the manifest as last served, even if `setManifest` has been called since; signing the
    // new one would not fit what the client holds. Before a first serving it signs the current
    // text and does not mark it as served.
    void signatureReply (httplib::Response& res)
    {
        std::string text;
        bool served = false;
        {
            std::lock_guard<std::mutex> g (lock);
            served = manifestServed;
            text = lastManifest;
        }
        if (! served)
            text = manifestText();
        auto signature = signatureFile (text, options.updateSigningKey.empty() ? developmentSigningKey() : options.updateSigningKey);
        if (signature.empty())
            return json (res, 500, errorBody ("SIGNING_FAILED"));
        res.status = 200;
        res.set_content (signature, "text/plain");
    }

    /** A streamed body of `size` bytes from `fill`, shaped by the body faults; `digest`
        names the content for its ETag. */
    void stream (const httplib::Request& req, httplib::Response& res, std::int64_t fileSize, const char* type, const Fault& fault,
                 Filler fileFill, const std::string& digest)
    {
        res.status = 200;
        // The server library would answer a Range by itself, even beside a status of 200:
        // what a range gets is this service's decision.
        const_cast<httplib::Request&> (req).ranges.clear();

        if (fault.staleUnlessNoCache && req.get_header_value ("Cache-Control").find ("no-cache") == std::string::npos)
        {
            // The copy a cache kept from before the program was republished.
            fileFill = [inner = fileFill] (char* out, size_t n, std::int64_t offset)
            {
                // `inner` is a copy of the filler from before the assignment; capturing the
                // variable by reference would make the new filler call itself. Flipping one bit in
                // each byte keeps the size but not the digest: `a` becomes `A`.
                inner (out, n, offset);
                for (size_t i = 0; i < n; ++i)
                    out[i] = (char) (out[i] ^ 0x20);
            };
        }

        std::int64_t begin = 0;
        std::int64_t extra = 0;
        // Without this option there is no ETag and a Range is ignored: the whole body goes out
        // with 200.
        if (options.ranges)
        {
            // The first 24 characters of the digest in quotes, unless the fault names a tag; `W/`
            // marks it as weak. `If-Range` is compared with exactly this text.
            const auto tag = (fault.weakETag ? "W/\"" : "\"") + (fault.etag.empty() ? digest.substr (0, 24) : fault.etag) + "\"";
            res.set_header ("ETag", tag);
            if (! fault.ignoreRange)
                res.set_header ("Accept-Ranges", "bytes");
            const auto range = req.get_header_value ("Range");
            const auto ifRange = req.get_header_value ("If-Range");
            long long first = -1;
            char dash = 0;
            // Only an open end is served as a range: `bytes=100-` gives 100 and a dash.
            // `bytes=0-99` fails the last-character test, and in `bytes=-500` the sign is read as
            // part of the number, leaving no dash. Those, a start at or past the end and a
            // differing `If-Range` get the whole body with 200.
            if (range.rfind ("bytes=", 0) == 0 && std::sscanf (range.c_str() + 6, "%lld%c", &first, &dash) == 2 && dash == '-'
                && range.back() == '-' && first >= 0 && first < fileSize && (ifRange.empty() || ifRange == tag) && ! fault.ignoreRange)
            {
                // The shift makes the reply start elsewhere than asked, and the header says so:
                // 100 asked of 1000 bytes with a shift of 1 gives `bytes 101-999/1000`. Clamping
                // keeps the start inside the file.
                begin = std::clamp<std::int64_t> (first + fault.rangeStartShift, 0, fileSize - 1);
                res.status = 206;
                res.set_header ("Content-Range", "bytes " + std::to_string (begin) + "-" + std::to_string (fileSize - 1) + "/"
                                                     + std::to_string (fileSize + fault.rangeTotalShift));
                extra = fault.extraBytes;
            }
        }
        // The length of this reply, not of the file: 1000 bytes from 100 on with 5 extra make 905.
        const auto size = fileSize - begin + extra;
        Filler fill = [fileFill, begin, fileSize] (char* out, size_t n, std::int64_t offset)
        {
            // Turns a position in the reply into one in the file. In that reply, 9 bytes at offset
            // 896 start at 996 in the file: 4 come from it and the 5 past its end are filled with
            // `x`.
            const auto at = begin + offset;
            const auto inFile = (size_t) std::clamp<std::int64_t> (fileSize - at, 0, (std::int64_t) n);
            if (inFile > 0)
                fileFill (out, inFile, at);
            std::fill (out + inFile, out + n, 'x');
        };

        // Cut and stall positions count from the first byte of this reply, not of the file; a
        // negative one switches the fault off.
        const auto cut = fault.cutAfterBytes;
        // A byte rate takes the place of the delay per piece; the two do not add up.
        const auto delay = fault.bytesPerSecond > 0 ? 0 : fault.chunkDelayMs;
        const auto stall = fault.stallAfterBytes;
        const auto pace = fault.bytesPerSecond;
        // When the paced body began, as if its bytes before the first one asked had been
        // paced too: each piece waits until its end is due, so rounding never adds up.
        auto paceStart = std::make_shared<std::optional<std::chrono::steady_clock::time_point>>();
        // The server calls this again and again after `stream` has returned, with the offset
        // reached so far; each call sends one piece, and false breaks off the connection. So it
        // captures by value, and `paceStart` is shared because copies of the lambda must agree on
        // one start time.
        auto provide = [this, size, cut, delay, stall, pace, fill, paceStart] (size_t offset, size_t room, httplib::DataSink& sink)
        {
            const auto at = (std::int64_t) offset;
            if (stall >= 0 && at >= stall)
            {
                // A read that blocks mid-body: only the client giving up, or the service
                // stopping, ends it.
                pause (24 * 60 * 60 * 1000);
                return false;
            }
            // The first test matters when more was announced than exists: with 1200 announced and
            // 1000 there, the call at offset 1000 ends the connection.
            if (at >= size || (cut >= 0 && at >= cut))
            {
                // The framework gives no stream at all when the transfer has failed
                // before its first read, so the bytes sent are left time to arrive:
                // the client sees a connection that breaks mid-way, as intended.
                pause (lingerBeforeCutMs);
                return false; // closes the connection: a short body
            }
            if (delay > 0 && ! pause (delay))
                return false;
            // Limited further below so that a cut or stall falls on the exact byte: a cut at
            // 100000 sends 65536, then 34464, and then breaks off.
            auto n = std::min<std::int64_t> ({ (std::int64_t) chunkSize, size - at, (std::int64_t) room });
            if (cut >= 0)
                n = std::min (n, cut - at);
            if (stall >= 0)
                n = std::min (n, stall - at);
            // A piece is a tenth of a second's worth: 100 bytes at 1000 a second. At 5 a second
            // the division gives 0, and the lower bound of 1 keeps the body moving.
            if (pace > 0)
            {
                // Small pieces, each after its share of a second.
                n = std::min<std::int64_t> (n, std::max (1, pace / 10));
                const auto now = std::chrono::steady_clock::now();
                if (! paceStart->has_value())
                    *paceStart = now - std::chrono::microseconds (at * 1000000 / pace);
                // At 1000 bytes a second the piece from 100 to 200 is due 200 ms after the start.
                // When sending has fallen behind, the wait is zero or negative and the piece goes
                // out at once, so the rate catches up.
                const auto due = **paceStart + std::chrono::microseconds ((at + n) * 1000000 / pace);
                const auto waitMs = std::chrono::duration_cast<std::chrono::milliseconds> (due - now).count();
                if (waitMs > 0 && ! pause ((int) waitMs))
                    return false;
            }
            std::vector<char> buffer ((size_t) n);
            fill (buffer.data(), (size_t) n, at);
            if (! sink.write (buffer.data(), (size_t) n))
                return false;
            // Counted only after the write has succeeded, so a piece refused because the client is
            // gone is left out.
            bytesSent += n;
            return true;
        };

        if (fault.noLength)
        {
            res.set_chunked_content_provider (type, [size, cut, provide] (size_t offset, httplib::DataSink& sink)
                                              {
                // Without an announced length the end has to be marked by `done`. With a cut set
                // this is skipped and `provide` breaks the connection instead, so the client sees
                // an unfinished body.
                if ((std::int64_t) offset >= size && cut < 0)
                {
                    sink.done();
                    return true;
                }
                return provide (offset, chunkSize, sink); });
            return;
        }
        // A negative value stands for the true length. A smaller one ends the body early, since
        // the server asks for no more than was announced; a larger one leads to the short body in
        // `provide`.
        auto announced = fault.announcedLength >= 0 ? fault.announcedLength : size;
        if (announced == 0)
        {
            res.set_content ("", type);
            return;
        }
        res.set_content_provider ((size_t) announced, type, provide);
    }
};

DevService::DevService (Options options) : impl (std::make_unique<Impl> (std::move (options))) {}

DevService::~DevService()
{
    // Must come before `impl` goes: the listener and the handlers use it, and destroying a thread
    // that has not been joined ends the program.
    stop();
}

// Gives the port clients should use, or 0 on failure. When the server already runs, the argument
// is ignored and the current port returned; a port of 0 or less takes any free one.
int DevService::start (int port)
{
    std::lock_guard<std::mutex> g (impl->serverLock);
    if (impl->server != nullptr)
        return impl->boundPort;
    impl->stopping = false;
    auto server = std::make_unique<httplib::Server>();
    // Held requests and slow bodies each keep a thread; leave room for the others.
    server->new_task_queue = []
    { return new httplib::ThreadPool (32); };
    // Seconds. An idle connection also holds one of the pool's threads, so it is given up soon.
    server->set_keep_alive_timeout (2);
    auto handler = [this] (const httplib::Request& req, httplib::Response& res)
    { impl->handle (req, res); };
    // The server library looks for a mounted file before it tries the handlers, so a file found
    // here is sent without being logged and without meeting a fault.
    if (! impl->options.filesFolder.empty())
        server->set_mount_point ("/files", impl->options.filesFolder);
    server->Get (".*", handler);
    server->Post (".*", handler);
    server->Put (".*", handler);
    server->Delete (".*", handler);

    const bool relayed = ! impl->options.headerOrder.empty();
    int bound = 0;
    // With a relay the asked port belongs to the relay, so the server takes any free one.
    // `bind_to_any_port` gives a negative number on failure, which becomes the 0 tested below.
    if (port > 0 && ! relayed)
        bound = server->bind_to_port ("127.0.0.1", port) ? port : 0;
    else
        bound = std::max (0, server->bind_to_any_port ("127.0.0.1"));
    if (bound == 0)
        return 0;
    if (relayed)
    {
        // Kept local until it has started: on failure both relay and server are dropped on return,
        // and `impl` still counts as not running.
        auto relay = std::make_unique<HeaderOrderRelay> (impl->options.headerOrder, bound);
        bound = relay->start (port);
        if (bound == 0)
            return 0;
        impl->relay = std::move (relay);
    }
    // Set before the listener starts, so that even the first reply builds its URLs with the right
    // port.
    impl->boundPort = bound;
    impl->server = std::move (server);
    // The thread gets a plain pointer; `impl->server` owns the object, and the listener must be
    // joined before that is reset.
    impl->listener = std::thread ([s = impl->server.get()]
                                  { s->listen_after_bind(); });
    // The server ignores a stop that comes before its loop runs, so one right after
    // start would wait for ever; return only once it runs.
    for (int waited = 0; ! impl->server->is_running() && impl->listener.joinable(); ++waited)
    {
        // Each round sleeps at least a millisecond, so giving up takes five seconds or more.
        if (waited == 5000)
        {
            impl->server->stop();
            impl->listener.join();
            impl->server.reset();
            return 0;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return bound;
}

void DevService::stop()
{
    std::lock_guard<std::mutex> g (impl->serverLock);
    if (impl->server == nullptr)
        return;
    {
        // The flag is atomic, yet it is set under `waitLock`: otherwise a handler that had just
        // tested it and was about to sleep would miss the notification.
        std::lock_guard<std::mutex> w (impl->waitLock);
        impl->stopping = true;
    }
    // Has to come before the join: the server waits for its running handlers, and one in a stalled
    // body sleeps for up to a day.
    impl->waitWake.notify_all();
    if (impl->relay != nullptr)
        impl->relay->stop();
    impl->relay.reset();
    impl->server->stop();
    if (impl->listener.joinable())
        impl->listener.join();
    impl->server.reset();
    // The object can be started again; settings, logins, faults and the log are kept across a
    // stop.
    impl->stopping = false;
}

bool DevService::isRunning() const
{
    // Waits for a `start` or `stop` in progress, so the answer is not taken from the middle of
    // one.
    std::lock_guard<std::mutex> g (impl->serverLock);
    return impl->server != nullptr;
}

// 0 before the first start; after a stop it still gives the last port.
int DevService::port() const { return impl->boundPort; }

std::string DevService::baseUrl() const { return impl->base(); }

void DevService::setProducts (std::vector<Product> list)
{
    std::lock_guard<std::mutex> g (impl->lock);
    impl->productList = std::move (list);
}

std::vector<Product> DevService::products() const
{
    std::lock_guard<std::mutex> g (impl->lock);
    return impl->productList;
}

// Reaches open logins when they are confirmed; those already confirmed keep the account they have.
void DevService::setAccount (Account account)
{
    std::lock_guard<std::mutex> g (impl->lock);
    impl->account = std::move (account);
}

// Takes effect at the next manifest request. Until then the signature reply stays with the text
// served before.
void DevService::setManifest (Manifest manifest)
{
    std::lock_guard<std::mutex> g (impl->lock);
    impl->manifest = std::move (manifest);
}

// An empty file name goes back to the generated package. Under `buildLock`, because `buildPackage`
// reads this map while making its key.
void DevService::servePackageFile (const std::string& productId, const std::string& file)
{
    std::lock_guard<std::mutex> g (impl->buildLock);
    if (file.empty())
        impl->packageFiles.erase (productId);
    else
        impl->packageFiles[productId] = file;
}

bool DevService::preparePackages()
{
    bool ok = true;
    for (auto& p : products())
    {
        Impl::BuiltPackage b;
        // The call stands left of `&&`, so the remaining products are still built after one has
        // failed.
        ok = impl->buildPackage (p, b) && ok;
    }
    return ok;
}

// Leaves `file` and `sha256` untouched when the product is unknown or its package cannot be built.
bool DevService::packageFor (const std::string& productId, std::string& file, std::string& sha256)
{
    for (auto& p : products())
    {
        if (p.id != productId)
            continue;
        Impl::BuiltPackage b;
        if (! impl->buildPackage (p, b))
            return false;
        file = b.file;
        sha256 = b.sha256;
        return true;
    }
    return false;
}

// The digest of what is really served as the setup program; an override in the manifest does not
// change it.
std::string DevService::setupProgramSha256()
{
    Manifest m;
    {
        std::lock_guard<std::mutex> g (impl->lock);
        m = impl->manifest;
    }
    return impl->setupDigest (m);
}

void DevService::addFault (const std::string& path, Fault fault, int times)
{
    // Queued with 0, a fault would not be counted down and would block the queue for good, as
    // `takeFault` removes it only on the step from 1 to 0. A negative number asks for that lasting
    // effect.
    if (times == 0)
        return;
    std::lock_guard<std::mutex> g (impl->lock);
    impl->faults[path].push_back ({ std::move (fault), times });
}

void DevService::clearFaults()
{
    std::lock_guard<std::mutex> g (impl->lock);
    impl->faults.clear();
}

bool DevService::confirm (const std::string& userCode) { return impl->confirmCode (userCode); }

std::string DevService::latestUserCode() const
{
    std::lock_guard<std::mutex> g (impl->lock);
    return impl->latestUser;
}

std::string DevService::lastLicenseText() const
{
    std::lock_guard<std::mutex> g (impl->lock);
    return impl->lastLicense;
}

// Makes a validly signed licence without a login and leaves `lastLicenseText` as it was.
std::string DevService::makeLicenseText (const Account& account) const { return impl->licenseFor (account); }

std::string DevService::sign (const std::string& bodyText) const { return impl->signBody (bodyText); }

std::int64_t DevService::bodyBytesSent() const { return impl->bytesSent.load(); }

std::vector<LoggedRequest> DevService::requests() const
{
    std::lock_guard<std::mutex> g (impl->lock);
    return impl->log;
}

// Compares the path without its query, so each hop of a redirect chain on this service counts as a
// request of its own.
int DevService::requestCount (const std::string& path) const
{
    std::lock_guard<std::mutex> g (impl->lock);
    return (int) std::count_if (impl->log.begin(), impl->log.end(), [&] (const LoggedRequest& r)
                                { return r.path == path; });
}

// Counts from the last `clearLog`, requests already logged included, so it returns at once when
// there are enough. False means the time ran out first.
bool DevService::waitForRequests (const std::string& path, int count, int timeoutMs) const
{
    std::unique_lock<std::mutex> l (impl->lock);
    return impl->logChanged.wait_for (l, std::chrono::milliseconds (timeoutMs), [&]
                                      { return std::count_if (impl->log.begin(), impl->log.end(), [&] (const LoggedRequest& r)
                                                              { return r.path == path; })
                                               >= count; });
}

void DevService::clearLog()
{
    std::lock_guard<std::mutex> g (impl->lock);
    impl->log.clear();
    // A transfer still running goes on adding to the counter after this.
    impl->bytesSent = 0;
}
} // namespace devservice
