#pragma once

#include <juce_core/juce_core.h>
#include <memory>

#include "digest/Sha256.h"

namespace install
{
/** Passes writes on to another stream and takes the SHA-256 of the bytes that stream
    accepted, so a download is checked as it arrives instead of being read back from the
    disk afterwards. A write the target refuses is not counted, and the digest stays
    what it was: the caller fails on that write anyway. One thread at a time. */
class DigestingOutput : public juce::OutputStream
{
public:
    explicit DigestingOutput (juce::OutputStream& target);
    ~DigestingOutput() override;

    bool write (const void* data, size_t numBytes) override;
    void flush() override;
    juce::int64 getPosition() override;
    /** Always false: a digest cannot go back. */
    bool setPosition (juce::int64) override;

    /** Off: writes pass through unhashed, as when there is no digest to compare. Set
        before the first write, or right after `restart`. */
    void setHashing (bool on) { hashing = on; }

    /** Forgets everything written, digest included, once the target has been emptied:
        for a download that starts over from its first byte. */
    void restart();

    /** 64 lower-case hexadecimal digits of everything accepted so far; empty when the
        digest could not be computed. Call once, after the last write. */
    juce::String hexDigest();

private:
    juce::OutputStream& out;
    std::unique_ptr<digest::Sha256> sha;
    bool hashing = true;
    juce::int64 position = 0;

    DigestingOutput (const DigestingOutput&) = delete;
    DigestingOutput& operator= (const DigestingOutput&) = delete;
};
} // namespace install
