#include "install/DigestingOutput.h"

#include <openssl/evp.h>

struct DigestingOutput::Context
{
    std::unique_ptr<EVP_MD_CTX, decltype (&EVP_MD_CTX_free)> sha { EVP_MD_CTX_new(), &EVP_MD_CTX_free };
};

DigestingOutput::DigestingOutput (juce::OutputStream& target) : out (target), context (std::make_unique<Context>())
{
    failed = context->sha == nullptr || EVP_DigestInit_ex (context->sha.get(), EVP_sha256(), nullptr) != 1;
}

DigestingOutput::~DigestingOutput() = default;

bool DigestingOutput::write (const void* data, size_t numBytes)
{
    if (! out.write (data, numBytes))
        return false;
    position += (juce::int64) numBytes;
    if (hashing && ! failed && EVP_DigestUpdate (context->sha.get(), data, numBytes) != 1)
        failed = true;
    return true;
}

void DigestingOutput::flush()
{
    out.flush();
}

juce::int64 DigestingOutput::getPosition()
{
    return position;
}

bool DigestingOutput::setPosition (juce::int64)
{
    return false;
}

juce::String DigestingOutput::hexDigest()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (! hashing || failed || EVP_DigestFinal_ex (context->sha.get(), digest, &length) != 1)
        return {};
    failed = true;
    return juce::String::toHexString (digest, (int) length, 0);
}
