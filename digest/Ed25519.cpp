#include "digest/Ed25519.h"

#include <memory>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace digest
{
namespace
{
using Key = std::unique_ptr<EVP_PKEY, decltype (&EVP_PKEY_free)>;

/** The next "PUBLIC KEY" block of `bio`; null at the end of the text or at anything else. */
Key nextKey (BIO* bio)
{
    Key key (PEM_read_bio_PUBKEY (bio, nullptr, nullptr, nullptr), &EVP_PKEY_free);
    // The reader leaves its reason (the end of the text among them) on this thread's queue.
    ERR_clear_error();
    return key;
}
} // namespace

bool readEd25519PublicKeys (const juce::String& pem, std::vector<Ed25519PublicKey>& keys)
{
    keys.clear();
    const auto text = pem.toStdString();
    std::unique_ptr<BIO, decltype (&BIO_free)> bio (BIO_new_mem_buf (text.data(), (int) text.size()), &BIO_free);
    if (bio == nullptr)
        return false;

    std::vector<Ed25519PublicKey> found;
    for (auto key = nextKey (bio.get()); key != nullptr; key = nextKey (bio.get()))
    {
        Ed25519PublicKey raw {};
        size_t length = raw.size();
        if (EVP_PKEY_get_id (key.get()) != EVP_PKEY_ED25519 || EVP_PKEY_get_raw_public_key (key.get(), raw.data(), &length) != 1
            || length != raw.size())
            return false;
        found.push_back (raw);
    }
    // A block the reader could not take ends the loop early: every block must be a key.
    int blocks = 0;
    for (int at = pem.indexOf ("-----BEGIN "); at >= 0; at = pem.indexOf (at + 1, "-----BEGIN "))
        ++blocks;
    if (found.empty() || blocks != (int) found.size())
        return false;
    keys = std::move (found);
    return true;
}

bool verifyEd25519 (const Ed25519PublicKey& key, const void* data, size_t size, const juce::MemoryBlock& signature)
{
    if (signature.getSize() != ed25519SignatureSize)
        return false;
    Key publicKey (EVP_PKEY_new_raw_public_key (EVP_PKEY_ED25519, nullptr, key.data(), key.size()), &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype (&EVP_MD_CTX_free)> context (EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (publicKey == nullptr || context == nullptr)
    {
        ERR_clear_error();
        return false;
    }
    // Ed25519 signs the message itself, in one pass: no digest is named.
    const bool good = EVP_DigestVerifyInit (context.get(), nullptr, nullptr, nullptr, publicKey.get()) == 1
                      && EVP_DigestVerify (context.get(), static_cast<const unsigned char*> (signature.getData()), signature.getSize(),
                                           static_cast<const unsigned char*> (data), size)
                             == 1;
    ERR_clear_error();
    return good;
}
} // namespace digest
