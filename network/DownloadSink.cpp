#include "network/DownloadSink.h"

namespace network
{
namespace
{
// Free space is asked again after this much, even when the last answer left plenty.
constexpr juce::int64 freeSpaceRecheckBytes = 32 * 1024 * 1024;
} // namespace

DownloadSink::DownloadSink (juce::OutputStream& stream, Limits limitsToUse, Progress progress)
    : out (stream), limits (std::move (limitsToUse)), onProgress (std::move (progress))
{
}

bool DownloadSink::accepts (const HttpReply& head)
{
    if (head.status != 200)
        return false;
    const auto length = parseLength (head.header ("Content-Length"));
    expectedBytes = length > 0 ? length : 0;
    if (limits.announced > 0 && (expectedBytes == 0 || limits.announced < expectedBytes))
        expectedBytes = limits.announced;
    return true;
}

bool DownloadSink::roomFor (size_t size)
{
    if (expectedBytes > 0 || ! limits.freeSpace)
        return true;
    const auto n = (juce::int64) size;
    if (knownFree < 0 || sinceFreeCheck >= freeSpaceRecheckBytes || knownFree - sinceFreeCheck - n < limits.reserveBytes)
    {
        knownFree = limits.freeSpace();
        sinceFreeCheck = 0;
    }
    return knownFree - sinceFreeCheck - n >= limits.reserveBytes;
}

bool DownloadSink::write (const char* data, size_t size)
{
    if (expectedBytes > 0 && receivedBytes + (juce::int64) size > expectedBytes)
    {
        stop = Stop::tooLong;
        return false;
    }
    if (! roomFor (size))
    {
        stop = Stop::diskFull;
        return false;
    }
    if (! out.write (data, size))
    {
        stop = Stop::writeFailed;
        return false;
    }
    receivedBytes += (juce::int64) size;
    sinceFreeCheck += (juce::int64) size;
    if (onProgress)
        onProgress (receivedBytes, expectedBytes);
    return true;
}
} // namespace network
