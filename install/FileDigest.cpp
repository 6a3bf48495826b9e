/*
 * Hashes a file with libcrypto directly, in 1 MiB blocks. A failure at any step gives an empty
 * string, while a readable file of zero bytes still gives a full digest.
 */
#include "install/FileDigest.h"

#include <memory>
#include <openssl/evp.h>

juce::String sha256OfFile (const juce::File& file)
{
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return {};

    // Owned here so that each early return below frees it.
    std::unique_ptr<EVP_MD_CTX, decltype (&EVP_MD_CTX_free)> context (EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (context == nullptr || EVP_DigestInit_ex (context.get(), EVP_sha256(), nullptr) != 1)
        return {};

    constexpr size_t blockSize = 1 << 20;
    juce::HeapBlock<char> block (blockSize);
    for (;;)
    {
        auto n = in.read (block.get(), (int) blockSize);
        if (n < 0)
            return {};
        if (n == 0)
            break;
        if (EVP_DigestUpdate (context.get(), block.get(), (size_t) n) != 1)
            return {};
    }
    if (in.getStatus().failed())
        return {};

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex (context.get(), digest, &length) != 1)
        return {};
    // Group size 0 puts no spaces between bytes: 32 bytes become 64 digits.
    return juce::String::toHexString (digest, (int) length, 0);
}
