#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

/** A stand-in for the maker's web service and web site, served over plain HTTP on
    one loopback port. The demo runs it as a program (oskel-dev-service); tests start
    it in-process on an ephemeral port and point OSKEL_API and OSKEL_SITE at
    `baseUrl()`.

    Service:
      GET  /v1/catalog?platform=P  {"products": [{"id", "name", "version"}, ...]}
      POST /v1/device/start        {"deviceCode", "userCode", "interval", "expiresIn"}
      POST /v1/device/poll         {"status": "pending"} until the user code is confirmed,
                                   then {"status": "ok", "license": {"body", "sig"}};
                                   an unknown device code gets 400 "INVALID_DEVICE_CODE"
      POST /v1/download            {"body", "sig", "product", "platform"}: the zip package
                                   with Content-Length, X-OSKEL-Version, X-OSKEL-SHA256;
                                   401 "INVALID_LICENSE" (bad signature or "v" not 2),
                                   404 "UNKNOWN_PRODUCT", 403 "NOT_OWNED", 400 "BAD_REQUEST"
    Web site:
      GET  /                       one page for the shop, "#p-<id>", "#account" and
                                   "#login-<user code>" (a confirm button, one click)
      POST /login/confirm          the form behind that button (field "userCode")
      GET  /downloads/diradoz.json {"version", "url", "sha256", "size"}, also served as
           /downloads/diradoz-linux.json (the Linux program asks for that one)
      GET  /downloads/diradoz.json.sig (and diradoz-linux.json.sig) the detached signature
           of the manifest text last served at either address (a fault's replacement body
           among them; before any, of the current manifest's), made with
           `Options::updateSigningKey`
      GET  /downloads/<setup file> the setup program the manifest names

    A license "body" is single-line JSON {"v": 2, "email", "products", "issued"}; its
    "sig" is the lower-case hex HMAC-SHA256 of the body text under `Options::signingKey`
    or, when that is empty, a random key made at construction.

    Two habits of the framework's HTTP reader (curl) that clients meet here:
      - its response-header map loses the first header line after the status line;
        every reply therefore leads with "Cache-Control: no-store" (headers go out in
        name order), as real servers lead with one nobody reads, unless
        `Options::headerOrder` puts others first. The announced length is also
        available as the stream's total length.
      - it returns no stream at all when a transfer fails before the first read, so a
        cut body (`cutAfterBytes`, or an `announcedLength` beyond the real size) waits
        250 ms before closing, leaving the client a stream that breaks mid-way.

    Every public member may be called from any thread; configuration changes apply to
    the requests that arrive afterwards. Packages are built on first request (or by
    `preparePackages`) in a private folder and streamed from disk, never held in memory. */
namespace devservice
{
struct Product
{
    std::string id, name, version;
    /** Exact size of the zip package in bytes; 0 for the small default. Sizes below
        what the zip structure itself needs are raised to that minimum. */
    std::int64_t packageSize = 0;
};

/** The six products of the maker's catalogue, each with a small package. */
std::vector<Product> defaultProducts();

/** The ids of `defaultProducts`. */
std::vector<std::string> defaultProductIds();

struct Account
{
    std::string email = "listener@example.com";
    /** Owned product ids; the default owns all six. */
    std::vector<std::string> products = defaultProductIds();
    /** The "v" written into license bodies; anything but 2 makes a record the app ignores. */
    int recordVersion = 2;
};

/** What the update manifest says and how big the setup program is. The fields
    marked "override" replace what the service would compute; unset means computed. */
struct Manifest
{
    std::string version = "0.2.0";
    bool overrideUrl = false;
    std::string url; // default: baseUrl() + "/downloads/" + setupFileName
    bool overrideSha256 = false;
    std::string sha256; // default: digest of the served setup program
    bool overrideSize = false;
    std::int64_t size = 0; // default: the served program's size
    std::int64_t programSize = 4096;
    std::string setupFileName; // default: "ruzaviz-setup-" + version + ".run"
    /** A real setup program to serve instead of the harmless stand-in script: its bytes,
        digest and size (`programSize` is then ignored). Read afresh on every request. */
    std::string programFile;
};

/** Misbehaviour for one request. Fields combine where that makes sense (a redirect
    chain that ends in a cut body, a slow body without length...). */
struct Fault
{
    /** Answer with this status instead of the normal reply (0: the normal reply). The
        body is {"error": error} when `error` is set, else `body` (by default a
        non-JSON text). */
    int status = 0;
    std::string error;
    std::string body;
    /** A "Retry-After" header on that status reply (a rate limit's, a restart's). */
    std::string retryAfter;
    /** Answer 200 with exactly this text as the body (for "ok" replies without a
        usable record, non-JSON catalogues...). Ignored when `status` is set. */
    bool replaceBody = false;
    std::string replacement;

    /** Hold the request this long before answering (a reply that never comes when
        long); released early when the service stops. */
    int hangMs = 0;
    /** Redirect this many times before answering, with this status (307 keeps a POST a
        POST; 302 and 301 are what clients turn into a GET). */
    int redirects = 0;
    int redirectStatus = 307;
    /** Another origin ("http://host:port") the first hop points to, with this request's
        path and query; the service there answers it. Empty: the hops stay here. */
    std::string redirectBase;

    // Body faults, for streamed replies (packages, setup program):
    std::int64_t cutAfterBytes = -1;   // close the connection after this many body bytes
    std::int64_t announcedLength = -1; // Content-Length to announce instead of the real one
    bool noLength = false;             // chunked transfer, no Content-Length
    int chunkDelayMs = 0;              // pause before every 64 KiB chunk (a slow body)
    std::int64_t stallAfterBytes = -1; // after this many body bytes, send nothing more until the service stops
    int bytesPerSecond = 0;            // a body paced to about this rate (a crawl); 0: as fast as it goes

    // Ranges, when `Options::ranges` is on (the offsets above count this reply's body):
    bool ignoreRange = false;         // a whole 200 without Accept-Ranges, whatever was asked
    std::string etag;                 // this ETag instead of the file's own (the file changed since)
    bool weakETag = false;            // the ETag marked weak ("W/"), as a compressing server sends it
    std::int64_t rangeStartShift = 0; // a 206 that begins this far from where it was asked
    std::int64_t rangeTotalShift = 0; // a 206 whose Content-Range names a total this far off
    std::int64_t extraBytes = 0;      // a body with this many bytes beyond its Content-Range
    /** A cache on the way: the setup program as it was before, unless the request says
        "Cache-Control: no-cache". */
    bool staleUnlessNoCache = false;

    // Package headers:
    bool noVersion = false; // omit X-OSKEL-Version
    bool noDigest = false;  // omit X-OSKEL-SHA256
    bool upperCaseDigest = false;
    bool wrongDigest = false; // a digest of other bytes
};

/** One request as the service received it. */
struct LoggedRequest
{
    std::string method;
    std::string path;   // without the query
    std::string target; // path and query as sent
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    /** When it arrived, in milliseconds of a steady clock (for the gaps between requests). */
    double receivedMs = 0;

    /** The first header of that name (compared without regard to case); empty when absent. */
    std::string header (const std::string& name) const;
};

struct Options
{
    /** HMAC key for license signatures; empty: a random key made at construction. */
    std::string signingKey;
    /** The Ed25519 private key (PKCS#8 PEM) the manifests' signatures are made with; empty:
        the development key, which the app trusts unless it was built for a release. */
    std::string updateSigningKey;
    /** Where packages are built; empty: a private temporary folder removed by the destructor. */
    std::string packageFolder;
    /** Confirm every device login as soon as it starts (unattended demos). */
    bool autoConfirm = false;
    /** Header names every reply leads with, in this order, right after the status line
        (compared without regard to case); empty: the server's own order, see above. */
    std::vector<std::string> headerOrder;
    /** A folder whose files are served as they are below "/files/"; empty: none. */
    std::string filesFolder;
    /** Packages and the setup program carry a strong ETag and "Accept-Ranges: bytes", and a
        "Range: bytes=N-" whose "If-Range" (if any) names the current ETag is answered with
        206, as a real server answers; off: whole replies only, without validators. */
    bool ranges = false;
};

class DevService
{
public:
    explicit DevService (Options options = {});
    ~DevService(); // stops the service

    DevService (const DevService&) = delete;
    DevService& operator= (const DevService&) = delete;

    /** Listens on 127.0.0.1; port 0 picks a free one. Returns the port, or 0 on failure. */
    int start (int port = 0);
    /** Ends held requests and slow bodies, closes the port and waits for the server's
        threads. The configuration, the log and the device logins survive, so `start`
        with the same port brings the same service back (a network drop). */
    void stop();
    bool isRunning() const;
    int port() const;
    /** "http://127.0.0.1:<port>": both OSKEL_API and OSKEL_SITE. */
    std::string baseUrl() const;

    void setProducts (std::vector<Product> products);
    std::vector<Product> products() const;
    void setAccount (Account account);
    void setManifest (Manifest manifest);
    /** Serves this file as the product's package from now on, in place of the one the
        service builds: a package made by a real packer, deflated for instance. Its digest
        is taken once. Empty: the built one again. */
    void servePackageFile (const std::string& productId, const std::string& file);
    /** Builds the packages of all products now, so that a first download does not wait. */
    bool preparePackages();
    /** The package of a product as it would be served: its file and lower-case SHA-256. */
    bool packageFor (const std::string& productId, std::string& file, std::string& sha256);
    /** The setup program as served, and its lower-case SHA-256. */
    std::string setupProgramSha256();

    /** Applies `fault` to the next `times` requests whose path (without query) is `path`;
        `times` < 0 applies it until `clearFaults`. Faults for one path queue up in order. */
    void addFault (const std::string& path, Fault fault, int times = 1);
    void clearFaults();

    /** Confirms a device login by its user code, as the web page's button does. */
    bool confirm (const std::string& userCode);
    /** The user code of the most recent device start; empty before any. */
    std::string latestUserCode() const;
    /** The exact text of the last "license" object sent in a poll reply. */
    std::string lastLicenseText() const;
    /** A signed license for an account, as {"body": ..., "sig": ...} JSON text. */
    std::string makeLicenseText (const Account& account) const;
    /** The lower-case hex signature the service expects for a body text. */
    std::string sign (const std::string& bodyText) const;

    std::vector<LoggedRequest> requests() const;
    /** Body bytes of packages and setup programs sent since the start or `clearLog`. */
    std::int64_t bodyBytesSent() const;
    int requestCount (const std::string& path) const;
    /** Waits until `count` requests for `path` have arrived; false on time-out. */
    bool waitForRequests (const std::string& path, int count, int timeoutMs) const;
    void clearLog();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
} // namespace devservice
