#pragma once

#include <functional>
#include <memory>

#include "network/HttpMessage.h"

namespace network
{
/** Takes a download's body into an output stream, within bounds: never more bytes than
    announced (the reply's "Content-Length", or the caller's own figure when smaller), and,
    with nothing announced, never so many that the disk would keep less than `reserveBytes`.

    A download may come in parts: after a cut, a 206 reply whose "Content-Range" begins at
    the bytes already written and names the same total continues the file; a 200 reply
    after bytes were written starts it over (once, through `Limits::rewind`); a 416 to the
    rest stops it as a bad range. Anything else is refused. Called on the thread that runs the transfer. */
class DownloadSink : public BodySink
{
public:
    enum class Stop
    {
        none,
        tooLong,     // more arrived than announced, or than the part's range
        diskFull,    // nothing was announced and the reserve was reached
        writeFailed, // the stream refused bytes, or could not be rewound
        badRange,    // a 206 whose range is not the rest of this file, or a 416 to it
        changed      // the file started over a second time
    };

    struct Limits
    {
        /** A size the caller knows from elsewhere; 0 when none. */
        juce::int64 announced = 0;
        juce::int64 reserveBytes = 256 * 1024 * 1024;
        /** Free bytes where the file lives; asked now and then, not for every block. */
        std::function<juce::int64()> freeSpace;
        /** Empties the output (and whatever hashes it) for a start over; empty: none allowed. */
        std::function<bool()> rewind;
    };

    using Progress = std::function<void (juce::int64 received, juce::int64 expected)>;

    DownloadSink (juce::OutputStream& out, Limits limits, Progress onProgress = {});

    bool accepts (const HttpReply& head) override;
    bool write (const char* data, size_t size) override;

    Stop stopReason() const { return stop; }
    juce::int64 received() const { return receivedBytes; }
    /** The size the download must reach; 0 when nothing was announced. */
    juce::int64 expected() const { return expectedBytes; }

    /** True once a 200 reply began the body. */
    bool started() const { return bodyBegun; }
    /** The headers, address and method of the 200 reply that began the body now in the file. */
    const HttpReply& head() const { return bodyHead; }
    /** The validator to send in "If-Range": the head's strong "ETag", else its
        "Last-Modified"; empty when the file cannot be continued (nor without a length). */
    juce::String validator() const;

private:
    bool roomFor (size_t size);

    juce::OutputStream& out;
    Limits limits;
    Progress onProgress;
    Stop stop = Stop::none;
    juce::int64 receivedBytes = 0, expectedBytes = 0, partEnd = 0;
    juce::int64 knownFree = -1, sinceFreeCheck = 0;
    bool bodyBegun = false;
    int restarts = 0;
    HttpReply bodyHead;
};

/** Closes the stream a download wrote `file` through and tells whether every byte landed:
    false when the stream or the sink saw a write fail or the disk fill, or when after a 200
    reply the file's size differs from the sink's count. The stream closes without a flush,
    which would force the file to the disk first: the file is read back at once, and its
    size shows whether the last buffered bytes went out. */
bool closeDownloadedFile (std::unique_ptr<juce::FileOutputStream>& out, const juce::File& file,
                          const DownloadSink& sink, const HttpReply& reply);

/** "bytes FIRST-LAST/TOTAL" of a "Content-Range"; false for anything else (a "*" total included). */
bool parseContentRange (const juce::String& text, juce::int64& first, juce::int64& last, juce::int64& total);
} // namespace network
