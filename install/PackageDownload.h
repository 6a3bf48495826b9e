#pragma once

#include <functional>
#include <juce_core/juce_core.h>
#include <memory>

#include "install/InstallJob.h"
#include "install/InstallLock.h"
#include "install/StreamedUnpack.h"
#include "network/HttpClient.h"
#include "network/ResumingDownload.h"
#include "products/Product.h"
#include "products/ServiceMessages.h"

namespace install
{
/** How a download connects and where its bytes go; the defaults are the production ones. */
struct PackageDownloadSettings
{
    /** Opens the output stream for the temporary file; null when it cannot be opened. */
    using OutputOpener = std::function<std::unique_ptr<juce::FileOutputStream> (const juce::File&)>;

    int connectionTimeoutMs = 15000;
    /** Empty: a FileOutputStream with a 16384-byte buffer. Tests inject failing streams. */
    OutputOpener openOutput;
    /** Free bytes on the volume of the given file; empty: the system's figure. A reply that
        announces no length stops before less than `reserveBytes` would be left. */
    std::function<juce::int64 (const juce::File&)> freeSpace;
    juce::int64 reserveBytes = 256 * 1024 * 1024;
    /** The pauses before each continuation of a cut download (see `network::downloadResuming`). */
    std::vector<int> resumeBackoffMs = network::resumeBackoffMs;
    /** The crawl's end (see `network::crawlWindowMs`). */
    int crawlWindowMs = network::crawlWindowMs;
    int crawlFloorBytesPerSecond = network::crawlFloorBytesPerSecond;
    /** False: the package is unpacked from its file after the download, never as it arrives. */
    bool unpackWhileDownloading = true;
};

/** The first half of an install job: asks the service for a product's package, streams it
    into a temporary zip file while reporting progress, and checks its size and digest.

    `fetch` runs on the install worker thread and blocks; `cancel` may be called from any
    other thread to abort a connection or read that is waiting on the network. The package
    file lives as long as this object (or until `discardPackage`); a failed, refused or
    stopped download never leaves it behind. */
class PackageDownload
{
public:
    using Settings = PackageDownloadSettings;

    static constexpr const char* cantReach = products::serviceUnreachableMessage;
    static constexpr const char* cantWrite = "Couldn't write a temporary file.";
    static constexpr const char* cancelled = "Cancelled.";
    static constexpr const char* interrupted = "The download was interrupted. Please try again.";
    static constexpr const char* damaged = "The downloaded file is damaged. Please try again.";

    PackageDownload (const juce::String& serviceBaseUrl, const products::Product& product, const juce::var& credential,
                     Settings settings = {});
    ~PackageDownload();

    /** Worker thread. Downloads and verifies the package. `shouldExit` is asked before every
        read; `onProgress` gets 0.9 x received / announced per chunk (only with a length) and
        0.95 once the checks passed; `onTransfer` the bytes of each chunk and each wait before
        a continuation. On failure returns false with `failure()` set, `error` its sentence
        (`messageFor`), and the temporary file already gone. */
    bool fetch (const std::function<bool()>& shouldExit, const std::function<void (double)>& onProgress,
                juce::String& error, const std::function<void (const JobProgress&)>& onTransfer = {});

    /** What the last `fetch` failed of; `Kind::none` after a success. */
    const JobFailure& failure() const { return lastFailure; }

    /** The sentence a person reads for a failed download of `productName`. */
    static juce::String messageFor (const JobFailure& failure, const juce::String& productName);
    /** `messageFor` without the failure's `reason`. */
    static juce::String sentenceFor (const JobFailure& failure, const juce::String& productName);

    /** Any thread. Aborts the request in flight; `fetch` then ends as cancelled. */
    void cancel();

    /** The verified package, valid after a successful `fetch`. */
    juce::File packageFile() const;
    /** "X-OSKEL-Version" of the reply; empty when the service sent none. */
    juce::String version() const { return packageVersion; }

    /** True after a successful `fetch` whose package matched an announced digest; false
        when none was announced (allowed over https only). */
    bool digestChecked() const { return checkedDigest; }

    /** Deletes the temporary package file now rather than with this object, and
        whatever was unpacked of it. */
    void discardPackage();

    /** Deletes the package files that downloads of this user's killed runs left in the
        temporary folder; the window calls it when it starts, when no download of ours
        runs anywhere. Message thread. */
    static void removeLeftoverPackages();

    /** How the temporary package files begin, "OSKEL-Ruzaviz-download-"; they end in ".zip". */
    static constexpr const char* packageFilePrefix = "OSKEL-Ruzaviz-download-";

    /** After a successful `fetch`: puts the package's bundle in place, as
        `installPackage` does (the same outcomes and messages, `whilePlaced` alike), from
        what was unpacked while it arrived, or where it could not be, from the file. The
        support log says which and why. */
    bool place (juce::String& error, const std::function<bool (juce::String& error)>& whilePlaced = {},
                int lockTimeoutMs = installLockTimeoutMs);

    /** The JSON text sent as the request body. */
    static juce::String requestBody (const products::Product& product, const juce::var& credential);

private:
    bool fail (juce::String& error, JobFailure failure);
    bool fail (juce::String& error, JobFailure::Kind kind);
    static std::unique_ptr<juce::TemporaryFile> newPackageFile();

    juce::String serviceBaseUrl;
    products::Product product;
    juce::var credential;
    Settings settings;

    juce::String packageVersion;
    bool checkedDigest = false;
    JobFailure lastFailure;
    std::unique_ptr<juce::TemporaryFile> temporary;
    // Declared after the file it follows, so that it stops first.
    std::unique_ptr<StreamedUnpack> streamed;

    network::HttpClient client;

    JUCE_DECLARE_NON_COPYABLE (PackageDownload)
};
} // namespace install
