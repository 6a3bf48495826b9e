/*
 * Writes a download's body to a stream while holding it to the announced size, the part's range
 * and the disk's reserve. accepts judges a reply's head first and sets expectedBytes and partEnd,
 * which write then checks for every block. A stop reason, once set, is not cleared and makes later
 * writes fail, which is how accepts can take a reply and still end it. receivedBytes carries over
 * from one reply to the next, so a 206 can continue where a cut left off.
 */
#include "network/DownloadSink.h"

#include <limits>

namespace network
{
namespace
{
// Free space is asked again after this much, even when the last answer left plenty.
constexpr juce::int64 freeSpaceRecheckBytes = 32 * 1024 * 1024;

bool readNumber (juce::String::CharPointerType& p, juce::int64& value)
{
    if (*p < '0' || *p > '9')
        return false;
    value = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
    {
        // Tested before the multiplication, so value * 10 + 9 still fits; at the very top this
        // refuses a few numbers that would fit too.
        if (value > (std::numeric_limits<juce::int64>::max() - 9) / 10)
            return false;
        value = value * 10 + (*p - '0');
    }
    return true;
}
} // namespace

// "bytes 500-999/1000" gives 500, 999 and 1000; "bytes 500-1000/1000" fails, as the last byte's
// index must be below the total. The outputs may be partly set on false.
bool parseContentRange (const juce::String& text, juce::int64& first, juce::int64& last, juce::int64& total)
{
    auto trimmed = text.trim();
    if (! trimmed.startsWithIgnoreCase ("bytes "))
        return false;
    auto rest = trimmed.substring (6).trimStart();
    auto p = rest.getCharPointer();
    if (! readNumber (p, first) || *p != '-')
        return false;
    ++p;
    if (! readNumber (p, last) || *p != '/')
        return false;
    ++p;
    if (! readNumber (p, total) || ! p.isEmpty())
        return false;
    return first <= last && last < total;
}

DownloadSink::DownloadSink (juce::OutputStream& stream, Limits limitsToUse, Progress progress)
    : out (stream), limits (std::move (limitsToUse)), onProgress (std::move (progress))
{
}

juce::String DownloadSink::validator() const
{
    if (! started() || expectedBytes <= 0)
        return {};
    // A weak tag may stand for other bytes of "the same" file, which a range cannot mix.
    const auto tag = bodyHead.header ("ETag").trim();
    if (tag.isNotEmpty() && ! tag.startsWith ("W/"))
        return tag;
    return bodyHead.header ("Last-Modified").trim();
}

bool DownloadSink::accepts (const HttpReply& head)
{
    if (head.status == 206 && bodyBegun && receivedBytes > 0)
    {
        juce::int64 first = 0, last = 0, total = 0;
        const bool continues = parseContentRange (head.header ("Content-Range"), first, last, total)
                               && first == receivedBytes && total == expectedBytes;
        const auto length = head.header ("Content-Length").trim();
        // For 500-999 the length must be 999 - 500 + 1 = 500. A bad range is still accepted, so
        // that its body goes to write(), which fails on the stop reason.
        if (! continues || (length.isNotEmpty() && parseLength (length) != last - first + 1))
            stop = Stop::badRange;
        partEnd = last + 1;
        return true;
    }
    // A range the server cannot satisfy will not become one it can: this file and that
    // server's differ.
    if (head.status == 416 && bodyBegun && receivedBytes > 0)
    {
        stop = Stop::badRange;
        return false;
    }
    if (head.status != 200)
        return false;

    if (receivedBytes > 0)
    {
        // The file changed, or ranges are not served: its bytes so far go.
        if (restarts > 0 || ! limits.rewind)
        {
            stop = Stop::changed;
            return true;
        }
        if (! limits.rewind())
        {
            stop = Stop::writeFailed;
            return true;
        }
        // The output is empty again, so the counts start from zero, and -1 makes roomFor ask for
        // the free space afresh.
        receivedBytes = 0;
        sinceFreeCheck = 0;
        knownFree = -1;
        ++restarts;
    }
    bodyBegun = true;
    bodyHead = head;
    bodyHead.body.clear();
    partEnd = 0;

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
    // The last answer less what was written since stands in for the free space. With 280 MiB free
    // and the default 256 MiB reserve, it is asked again once about 24 MiB are in, before the 32
    // MiB mark.
    if (knownFree < 0 || sinceFreeCheck >= freeSpaceRecheckBytes || knownFree - sinceFreeCheck - n < limits.reserveBytes)
    {
        knownFree = limits.freeSpace();
        sinceFreeCheck = 0;
    }
    return knownFree - sinceFreeCheck - n >= limits.reserveBytes;
}

bool DownloadSink::write (const char* data, size_t size)
{
    if (stop != Stop::none)
        return false;
    const auto end = receivedBytes + (juce::int64) size;
    // A block that would cross a bound is refused whole, before any of it is written.
    if ((expectedBytes > 0 && end > expectedBytes) || (partEnd > 0 && end > partEnd))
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
bool closeDownloadedFile (std::unique_ptr<juce::FileOutputStream>& out, const juce::File& file,
                          const DownloadSink& sink, const HttpReply& reply)
{
    const bool failed = out->getStatus().failed() || sink.stopReason() == DownloadSink::Stop::writeFailed
                        || sink.stopReason() == DownloadSink::Stop::diskFull;
    // Closing writes out the stream's buffer, so the file's size means something only after this;
    // the status had to be read before.
    out.reset();
    return ! failed && (reply.status != 200 || file.getSize() == sink.received());
}
} // namespace network
