#pragma once

#include <functional>
#include <juce_core/juce_core.h>
#include <memory>

#include "install/PackageReader.h"

namespace install
{
/** Reads a zip package front to back from bytes as they come, by its local headers, for
    unpacking while it downloads. What a local header cannot say is left for the central
    directory at the end to settle (`PackageReader` on the whole file): whether an entry
    is a link, its permission bits, and whether the entries found are the ones listed.
    Entries come as files, or as folders where their name ends in "/".

    Forms it does not take end the reading with `damaged` and a reason in
    `unstreamable()`: encrypted entries, methods other than stored and deflated, a
    stored entry whose size only its data descriptor gives, 64-bit sizes without their
    extra field, anything but a local header at the first byte. The first signature
    after an entry's data that is not a local header ends the entries (the central
    directory starts there); the bytes after it are not read. One thread. */
class ZipStream
{
public:
    /** Fills `into` with up to `size` bytes and returns how many; 0 when no more
        will come, -1 when the reading is to stop. */
    using Read = std::function<juce::int64 (void* into, size_t size)>;

    /** What the stream found of one entry, for the check against the central directory. */
    struct Found
    {
        juce::int64 headerOffset = -1;
        int method = -1;
        /** Of the bytes it gave, and of the bytes it took. */
        juce::uint32 crc = 0;
        juce::int64 packedSize = 0, size = 0;
        bool folder = false;
    };

    explicit ZipStream (Read read);
    ~ZipStream();
    ZipStream (const ZipStream&) = delete;
    ZipStream& operator= (const ZipStream&) = delete;

    /** Moves to the next entry, reading past what is left of the one before. */
    PackageReader::Next next (PackageReader::Entry& entry);

    /** Streams the current entry's data into `sink` (which returns false to stop). False
        when the data does not match its header or data descriptor (size, CRC-32, a
        compressed stream that does not end where it should). */
    bool readData (const std::function<bool (const void* data, size_t size)>& sink);

    /** Why the stream could not be read on, for a form it does not take; empty for
        damage and for a stop. */
    const juce::String& unstreamable() const { return reason; }
    /** True when the reading ended because the source said to stop. */
    bool stopped() const { return sourceStopped; }

    /** Every entry so far, in the order of the stream; the last one's figures are
        complete once its data was read. */
    const std::vector<Found>& entries() const { return found; }

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
    juce::String reason;
    bool sourceStopped = false;
    std::vector<Found> found;

    bool fill (size_t bytes);
    bool take (void* into, size_t bytes);
    bool finishData();
    PackageReader::Next cannotStream (const juce::String& why);
};
} // namespace install
