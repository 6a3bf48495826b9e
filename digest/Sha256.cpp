/*
 * Wraps a libcrypto digest context behind one sticky flag: once setup or an update fails, later
 * updates do nothing and the digest comes out empty.
 */
#include "digest/Sha256.h"

#include <openssl/evp.h>

namespace digest
{
struct Sha256::Context
{
    std::unique_ptr<EVP_MD_CTX, decltype (&EVP_MD_CTX_free)> sha { EVP_MD_CTX_new(), &EVP_MD_CTX_free };
};

Sha256::Sha256() : context (std::make_unique<Context>())
{
    failed = context->sha == nullptr || EVP_DigestInit_ex (context->sha.get(), EVP_sha256(), nullptr) != 1;
}

Sha256::~Sha256() = default;

bool Sha256::update (const void* data, size_t numBytes)
{
    if (! failed && EVP_DigestUpdate (context->sha.get(), data, numBytes) != 1)
        failed = true;
    return ! failed;
}

juce::String Sha256::hexDigest()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (failed || EVP_DigestFinal_ex (context->sha.get(), digest, &length) != 1)
        return {};
    // Finalising uses the context up, so the flag makes a second call return empty and a later
    // update return false.
    failed = true;
    return juce::String::toHexString (digest, (int) length, 0);
}
} // namespace digest
