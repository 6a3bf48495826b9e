#pragma once

#include <functional>

#include "network/HttpMessage.h"

namespace network
{
/** Takes a 200 reply's body into an output stream, within bounds: never more bytes than
    announced (the reply's "Content-Length", or the caller's own figure when smaller), and,
    with nothing announced, never so many that the disk would keep less than `reserveBytes`.
    Called on the thread that runs the transfer. */
class DownloadSink : public BodySink
{
public:
    enum class Stop
    {
        none,
        tooLong,    // more arrived than announced
        diskFull,   // nothing was announced and the reserve was reached
        writeFailed // the stream refused bytes
    };

    struct Limits
    {
        /** A size the caller knows from elsewhere; 0 when none. */
        juce::int64 announced = 0;
        juce::int64 reserveBytes = 256 * 1024 * 1024;
        /** Free bytes where the file lives; asked now and then, not for every block. */
        std::function<juce::int64()> freeSpace;
    };

    using Progress = std::function<void (juce::int64 received, juce::int64 expected)>;

    DownloadSink (juce::OutputStream& out, Limits limits, Progress onProgress = {});

    bool accepts (const HttpReply& head) override;
    bool write (const char* data, size_t size) override;

    Stop stopReason() const { return stop; }
    juce::int64 received() const { return receivedBytes; }
    /** The size the download must reach; 0 when nothing was announced. */
    juce::int64 expected() const { return expectedBytes; }

private:
    bool roomFor (size_t size);

    juce::OutputStream& out;
    Limits limits;
    Progress onProgress;
    Stop stop = Stop::none;
    juce::int64 receivedBytes = 0, expectedBytes = 0;
    juce::int64 knownFree = -1, sinceFreeCheck = 0;
};
} // namespace network
