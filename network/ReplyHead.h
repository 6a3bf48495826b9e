#pragma once

#include "network/HttpMessage.h"

namespace network
{
/** Reads a reply's status line and headers into an `HttpReply`, one line at a time as the
    transfer hands them over. Interim replies (1xx) are read and then forgotten; a line that
    begins with "HTTP/" counts as a status line only first and after an interim reply;
    folded lines join the header before them; trailers after the head are left out. One
    thread, the transfer's. */
class ReplyHeadReader
{
public:
    explicit ReplyHeadReader (HttpReply& target) : reply (target) {}

    /** Takes one line without its line end; true when it is the blank line that ends the
        final reply's head. */
    bool take (const juce::String& line);

    bool isComplete() const { return complete; }

    /** The head counts as complete from now on: a body began, or the transfer ended, without
        the blank line. */
    void markComplete() { complete = true; }

private:
    HttpReply& reply;
    bool complete = false;
    bool expectStatusLine = true;
};

/** True when a "Transfer-Encoding" names anything but chunked: a gzip transfer coding would
    make the client inflate a body that nothing bounds but the disk. */
bool hasForeignTransferCoding (const HttpReply& reply);
} // namespace network
