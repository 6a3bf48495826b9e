#pragma once

#include <condition_variable>
#include <functional>
#include <juce_core/juce_core.h>
#include <memory>
#include <mutex>
#include <vector>

#include "install/InstallLock.h"
#include "platform/FileLock.h"
#include "products/Product.h"

namespace install
{
class ZipStream;

/** Unpacks a package while its bytes are still being written to its file: a thread of
    its own follows the file as it grows and unpacks each entry as it comes, with every
    rule of the placement, the product's bundle straight into a staging folder on the
    VST3 folder's volume and everything else into a private work folder, as
    `installPackage` would. The file is the pipe: the download never waits for the
    unpacking, and a continuation after a cut simply makes the file grow again.

    The staging folder is made with the install lock held and marked as this run's, so
    another run's clearing of leftovers passes it by; the lock is let go while the
    package streams and taken again for the swap, as the placement of a file takes it,
    so a second run waits on it before it changes the VST3 folder.
    Nothing is swapped in before `place`, which the caller calls only once the whole
    package passed its size and digest checks; `place` first checks the central
    directory against what the stream delivered. A package the stream cannot take
    (see `ZipStream`, and links, which only the central directory shows) comes back
    as `fallBack`, for `installPackage` on the finished file.

    The writer's calls (`written`, `endOfFile`, `abandon`) come from the download's
    thread; the rest from the thread that owns the object. Whatever was unpacked is
    deleted when the object goes, unless it was swapped in. */
class StreamedUnpack : private juce::Thread
{
public:
    StreamedUnpack (const juce::File& package, const products::Product& product);
    ~StreamedUnpack() override;

    /** Starts following the file; nothing is created before its first bytes. */
    void begin();

    /** The file now holds its first `bytes` bytes. */
    void written (juce::int64 bytes);
    /** No more bytes will come. */
    void endOfFile();
    /** The file will not grow as it was (it started over): unpack it after the download. */
    void abandon (const juce::String& why);

    /** Waits until every entry is unpacked (or the unpacking gave up), and until
        `shouldStop` at the latest; false when stopped. */
    bool waitUntilUnpacked (const std::function<bool()>& shouldStop);

    enum class Result
    {
        placed,
        failed,
        fallBack
    };

    /** After `waitUntilUnpacked`, once the whole package passed its checks: checks the
        central directory against what was unpacked, then swaps the bundle in as
        `installPackage` does (`whilePlaced` likewise). */
    Result place (juce::String& error, const std::function<bool (juce::String& error)>& whilePlaced,
                  int lockTimeoutMs = installLockTimeoutMs);

    /** Why the package is unpacked after the download instead; empty when it is not. */
    juce::String fallbackReason() const;

private:
    void run() override;
    juce::int64 read (void* into, size_t size);
    void stop();
    Result fallBack (const juce::String& why);

    const juce::File package;
    const products::Product product;
    const juce::File target;

    std::mutex mutex;
    std::condition_variable grown;
    juce::int64 inFile = 0;
    bool ended = false;
    juce::String abandoned;

    // The unpacking thread's, read by the owner once it has ended.
    enum class Verdict
    {
        none,
        unpacked,
        fallBack,
        refused,
        stopped
    };
    Verdict verdict = Verdict::none;
    juce::String reason;
    std::unique_ptr<juce::FileInputStream> input;
    juce::int64 position = 0;
    std::unique_ptr<ZipStream> stream;
    std::vector<juce::File> placed;

    platform::FileLock stagingMark, workMark;
    juce::File staging, work;
    bool madeVst3Folder = false, swapped = false;

    JUCE_DECLARE_NON_COPYABLE (StreamedUnpack)
};

/** Installs a package on disk the way a download does: streamed through
    `StreamedUnpack`, or where it cannot be, by `installPackage`. `fallbackReason` gets
    why it fell back (empty when it did not). */
bool installPackageStreamed (const juce::File& package, const products::Product& product, juce::String& error,
                             const std::function<bool (juce::String& error)>& whilePlaced = {},
                             int lockTimeoutMs = installLockTimeoutMs, juce::String* fallbackReason = nullptr);
} // namespace install
