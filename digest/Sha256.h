#pragma once

#include <juce_core/juce_core.h>
#include <memory>

namespace digest
{
/** SHA-256 on libcrypto, taken piece by piece: of a file read back, or of a download as
    it is written. One thread at a time. */
class Sha256
{
public:
    Sha256();
    ~Sha256();

    /** False once anything failed; later pieces are then ignored. */
    bool update (const void* data, size_t numBytes);

    /** 64 lower-case hexadecimal digits of everything added; empty when the digest could
        not be computed. Call once, after the last piece. */
    juce::String hexDigest();

private:
    struct Context;
    std::unique_ptr<Context> context;
    bool failed = false;

    Sha256 (const Sha256&) = delete;
    Sha256& operator= (const Sha256&) = delete;
};
} // namespace digest
