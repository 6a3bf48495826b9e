#include "install/StreamedUnpack.h"

#include "core/SupportLog.h"
#include "install/PackagePlacement.h"
#include "install/PackagePlacementParts.h"
#include "install/PackageReader.h"
#include "install/ZipStream.h"
#include "platform/FileModes.h"
#include "platform/KnownFolders.h"
#include "platform/LocalFiles.h"
#include "products/InstalledRegistry.h"

#include <chrono>

namespace install
{
using namespace placement;

namespace
{
// How often a wait for more bytes looks at the stop flag, and how long a read that
// finds fewer bytes in the file than were reported written waits before it tries again.
constexpr int waitSliceMs = 20;
} // namespace

StreamedUnpack::StreamedUnpack (const juce::File& packageFile, const products::Product& productToPlace)
    : juce::Thread ("OSKEL unpacking"), package (packageFile), product (productToPlace), target (products::bundleFile (productToPlace))
{
}

StreamedUnpack::~StreamedUnpack()
{
    stop();
    input.reset();
    // The marks go first: a folder that holds an open file is not deleted on Windows.
    stagingMark.release();
    workMark.release();
    if (staging != juce::File())
        staging.deleteRecursively();
    if (work != juce::File())
        work.deleteRecursively();
    // A VST3 folder made for a bundle that never came goes again, if nothing else came.
    if (madeVst3Folder && ! swapped && target.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories) == 0)
        target.getParentDirectory().deleteFile();
}

void StreamedUnpack::begin()
{
    startThread();
}

void StreamedUnpack::stop()
{
    signalThreadShouldExit();
    grown.notify_all();
    // Never killed: every wait of the thread watches the flag, and a write ends by itself.
    waitForThreadToExit (-1);
}

void StreamedUnpack::written (juce::int64 bytes)
{
    {
        const std::lock_guard<std::mutex> l (mutex);
        inFile = bytes;
    }
    grown.notify_all();
}

void StreamedUnpack::endOfFile()
{
    {
        const std::lock_guard<std::mutex> l (mutex);
        ended = true;
    }
    grown.notify_all();
}

void StreamedUnpack::abandon (const juce::String& why)
{
    {
        const std::lock_guard<std::mutex> l (mutex);
        if (abandoned.isEmpty())
            abandoned = why;
    }
    grown.notify_all();
}

bool StreamedUnpack::waitUntilUnpacked (const std::function<bool()>& shouldStop)
{
    for (;;)
    {
        if (waitForThreadToExit (waitSliceMs))
            return true;
        if (shouldStop != nullptr && shouldStop())
        {
            stop();
            return false;
        }
    }
}

juce::int64 StreamedUnpack::read (void* into, size_t size)
{
    for (;;)
    {
        juce::int64 ready = 0;
        bool over = false;
        {
            std::unique_lock<std::mutex> l (mutex);
            grown.wait_for (l, std::chrono::milliseconds (waitSliceMs),
                            [&]
                            { return threadShouldExit() || abandoned.isNotEmpty() || ended || inFile > position; });
            if (threadShouldExit() || abandoned.isNotEmpty())
                return -1;
            ready = inFile - position;
            over = ended;
        }
        if (ready <= 0)
        {
            if (over)
                return 0;
            continue;
        }
        if (input == nullptr)
        {
            input = std::make_unique<juce::FileInputStream> (package);
            if (! input->openedOk())
                return -1;
        }
        if (input->getPosition() != position && ! input->setPosition (position))
            return -1;
        const auto n = input->read (into, (int) juce::jmin ((juce::int64) size, ready, (juce::int64) (1 << 30)));
        if (n < 0)
            return -1;
        if (n > 0)
        {
            position += n;
            return n;
        }
        // Reported written but not yet in the file (a buffering stream): once the file is
        // closed, what it holds is all there is.
        if (over)
            return 0;
        juce::Thread::sleep (waitSliceMs);
    }
}

void StreamedUnpack::run()
{
    auto conclude = [this] (Verdict v, const juce::String& why = {})
    {
        verdict = v;
        reason = why;
    };

    // Nothing is made before the body begins: a refused request leaves nothing behind.
    {
        std::unique_lock<std::mutex> l (mutex);
        while (inFile == 0 && ! ended && abandoned.isEmpty() && ! threadShouldExit())
            grown.wait_for (l, std::chrono::milliseconds (waitSliceMs));
        if (threadShouldExit())
            return conclude (Verdict::stopped);
        if (abandoned.isNotEmpty())
            return conclude (Verdict::fallBack, abandoned);
        if (inFile == 0)
            return conclude (Verdict::fallBack, "no bytes arrived");
    }

    auto vst3 = target.getParentDirectory();
    if (target == juce::File())
        return conclude (Verdict::fallBack, "no VST3 folder");
    madeVst3Folder = ! vst3.isDirectory() && vst3.createDirectory().wasOk();
    {
        // Made and marked with the lock held, so that another run's clearing, which takes
        // the lock, never sees it unmarked; the lock is let go again at once. Not waited
        // for: a run that holds it is placing or removing, and this package is then
        // unpacked from its file, its wait for the lock where the placement waits.
        platform::FileLock lock;
        const auto refused = takeInstallLock (lock, 0, [this]
                                              { return threadShouldExit(); });
        if (threadShouldExit())
            return conclude (Verdict::stopped);
        if (refused.isNotEmpty())
            return conclude (Verdict::fallBack, "the install lock was held elsewhere when the package began");
        staging = createStagingFolder (vst3, stagingMark);
    }
    if (staging == juce::File())
        return conclude (Verdict::fallBack, "no staging folder could be made");
    work = createWorkFolder (workMark);
    auto unpacked = work.getChildFile ("package");
    if (work == juce::File() || ! unpacked.createDirectory().wasOk())
        return conclude (Verdict::fallBack, "no work folder in the temporary folder");

    stream = std::make_unique<ZipStream> ([this] (void* into, size_t size)
                                          { return read (into, size); });
    EntrySource source { [this] (PackageReader::Entry& e)
                         { return stream->next (e); },
                         [this] (const auto& sink)
                         { return stream->readData (sink); } };
    const BundleRedirect redirect { product.name + ".vst3", stagedBundle (staging, target) };
    const auto step = unpackEntries (source, unpacked, redirect, placed);
    input.reset();

    {
        const std::lock_guard<std::mutex> l (mutex);
        if (abandoned.isNotEmpty())
            return conclude (Verdict::fallBack, abandoned);
    }
    if (threadShouldExit() || stream->stopped())
        return conclude (Verdict::stopped);
    if (stream->unstreamable().isNotEmpty())
        return conclude (Verdict::fallBack, stream->unstreamable());
    if (step == Step::done)
        return conclude (Verdict::unpacked);
    if (diskIsFull (staging))
        return conclude (Verdict::refused, vst3FolderFullMessage);
    if (step == Step::noSpace || diskIsFull (work))
        return conclude (Verdict::refused, temporaryFolderFullMessage);
    conclude (Verdict::refused, unpackFailedMessage);
}

StreamedUnpack::Result StreamedUnpack::fallBack (const juce::String& why)
{
    verdict = Verdict::fallBack;
    reason = why;
    return Result::fallBack;
}

juce::String StreamedUnpack::fallbackReason() const
{
    return verdict == Verdict::fallBack ? reason : juce::String();
}

StreamedUnpack::Result StreamedUnpack::place (juce::String& error, const std::function<bool (juce::String& error)>& whilePlaced,
                                              int lockTimeoutMs)
{
    stop();
    switch (verdict)
    {
        case Verdict::unpacked:
            break;
        case Verdict::fallBack:
            return Result::fallBack;
        case Verdict::refused:
            error = reason;
            return Result::failed;
        case Verdict::none:
        case Verdict::stopped:
            error = installLockStoppedMessage;
            return Result::failed;
    }

    // The central directory, from the finished file, against what the stream delivered:
    // the same entries at the same places, with the same names, methods, sizes and CRC-32.
    // Only it says which entries are links and what their permission bits are.
    PackageReader reader (package);
    if (! reader.opened())
    {
        error = unpackFailedMessage;
        return Result::failed;
    }
    const auto& found = stream->entries();
    std::vector<std::pair<juce::File, int>> folderModes;
    size_t k = 0;
    for (PackageReader::Entry e;; ++k)
    {
        const auto next = reader.next (e);
        if (next == PackageReader::Next::end)
            break;
        if (next == PackageReader::Next::damaged || k >= found.size())
        {
            error = unpackFailedMessage;
            return Result::failed;
        }
        const auto& f = found[k];
        if (e.kind == PackageReader::Entry::Kind::link)
            return fallBack ("a link, which only the central directory shows");
        if (e.encrypted)
            return fallBack ("an encrypted entry");
        if ((e.kind == PackageReader::Entry::Kind::folder) != f.folder)
            return fallBack ("an entry the central directory calls a folder without a trailing slash, or the reverse");
        const auto& l = e.listed;
        if (l.headerOffset != f.headerOffset || l.method != f.method || l.crc != f.crc || l.packedSize != f.packedSize || l.size != f.size)
        {
            core::SupportLog::add ("package for " + product.id + " refused: entry " + juce::String ((int) k)
                                   + " is not what the central directory lists");
            error = unpackFailedMessage;
            return Result::failed;
        }
        if (e.mode >= 0 && k < placed.size() && placed[k] != juce::File())
        {
            if (f.folder)
                folderModes.emplace_back (placed[k], e.mode);
            else
                platform::setPermissionBits (placed[k], installedMode (e.mode, false));
        }
    }
    if (k != found.size())
    {
        error = unpackFailedMessage;
        return Result::failed;
    }
    if (found.empty())
    {
        error = unpackFailedMessage;
        return Result::failed;
    }
    // Folder modes last, so a read-only folder was still filled first.
    for (auto& [folder, mode] : folderModes)
        platform::setPermissionBits (folder, installedMode (mode, true));

    const auto incoming = stagedBundle (staging, target);
    if (platform::isSymbolicLink (incoming) || ! incoming.isDirectory())
    {
        error = packageIncompleteMessage;
        return Result::failed;
    }

    platform::FileLock lock;
    if (auto refused = takeInstallLock (lock, lockTimeoutMs); refused.isNotEmpty())
    {
        error = refused;
        return Result::failed;
    }
    clearPlacementLeftovers (target.getParentDirectory());
    swapped = swapIn (incoming, target, product, error, whilePlaced);
    return swapped ? Result::placed : Result::failed;
}

bool installPackageStreamed (const juce::File& package, const products::Product& product, juce::String& error,
                             const std::function<bool (juce::String& error)>& whilePlaced, int lockTimeoutMs,
                             juce::String* fallbackReason)
{
    if (fallbackReason != nullptr)
        fallbackReason->clear();
    juce::String why;
    if (! platform::isRegularFile (package))
        why = "not a regular file";
    else
    {
        StreamedUnpack streamed (package, product);
        streamed.begin();
        streamed.written (package.getSize());
        streamed.endOfFile();
        if (! streamed.waitUntilUnpacked (juce::Thread::currentThreadShouldExit))
        {
            error = installLockStoppedMessage;
            return false;
        }
        const auto result = streamed.place (error, whilePlaced, lockTimeoutMs);
        if (result != StreamedUnpack::Result::fallBack)
            return result == StreamedUnpack::Result::placed;
        why = streamed.fallbackReason();
    }
    if (fallbackReason != nullptr)
        *fallbackReason = why;
    return installPackage (package, product, error, whilePlaced, lockTimeoutMs);
}
} // namespace install
