/*
 * Makes Ed25519 keys, derives public halves and signs bytes through OpenSSL, with keys going in
 * and out as PEM text. Nothing is kept between calls: publicKeyOf and signatureFile parse the
 * private key afresh each time. A failing OpenSSL step ends in an empty string, which callers must
 * check for, and the owning pointers free whatever was made by then.
 */
#include "tools/dev-service/UpdateSigning.h"

#include <memory>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <vector>

namespace devservice
{
namespace
{
using Key = std::unique_ptr<EVP_PKEY, decltype (&EVP_PKEY_free)>;
using Bio = std::unique_ptr<BIO, decltype (&BIO_free)>;

Key readPrivateKey (const std::string& pem)
{
    Bio bio (BIO_new_mem_buf (pem.data(), (int) pem.size()), &BIO_free);
    if (bio == nullptr)
        return Key (nullptr, &EVP_PKEY_free);
    return Key (PEM_read_bio_PrivateKey (bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
}

// The memory still belongs to the BIO, so the text is copied out before the BIO goes.
std::string textOf (BIO* bio)
{
    char* data = nullptr;
    auto size = BIO_get_mem_data (bio, &data);
    return size > 0 ? std::string (data, (size_t) size) : std::string();
}
} // namespace

std::string newSigningKey()
{
    EVP_PKEY* made = nullptr;
    std::unique_ptr<EVP_PKEY_CTX, decltype (&EVP_PKEY_CTX_free)> context (EVP_PKEY_CTX_new_id (EVP_PKEY_ED25519, nullptr), &EVP_PKEY_CTX_free);
    if (context == nullptr || EVP_PKEY_keygen_init (context.get()) != 1 || EVP_PKEY_keygen (context.get(), &made) != 1)
        return {};
    Key key (made, &EVP_PKEY_free);
    Bio out (BIO_new (BIO_s_mem()), &BIO_free);
    if (out == nullptr || PEM_write_bio_PrivateKey (out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return {};
    return textOf (out.get());
}

std::string publicKeyOf (const std::string& privateKeyPem)
{
    auto key = readPrivateKey (privateKeyPem);
    Bio out (BIO_new (BIO_s_mem()), &BIO_free);
    if (key == nullptr || out == nullptr || PEM_write_bio_PUBKEY (out.get(), key.get()) != 1)
        return {};
    return textOf (out.get());
}

std::string signatureFile (const std::string& bytes, const std::string& privateKeyPem)
{
    auto key = readPrivateKey (privateKeyPem);
    std::unique_ptr<EVP_MD_CTX, decltype (&EVP_MD_CTX_free)> context (EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // No digest is named because Ed25519 does its own hashing; the message must then be signed in
    // one EVP_DigestSign call.
    if (key == nullptr || context == nullptr || EVP_DigestSignInit (context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return {};
    std::vector<unsigned char> signature (64);
    size_t length = signature.size();
    if (EVP_DigestSign (context.get(), signature.data(), &length, reinterpret_cast<const unsigned char*> (bytes.data()), bytes.size()) != 1
        || length != signature.size())
        return {};
    // 64 bytes give 4 * (66 / 3) = 88 characters, plus one for the terminator EVP_EncodeBlock
    // writes but does not count.
    std::vector<unsigned char> text (4 * ((length + 2) / 3) + 1);
    auto written = EVP_EncodeBlock (text.data(), signature.data(), (int) length);
    return std::string (reinterpret_cast<const char*> (text.data()), (size_t) written) + "\n";
}
} // namespace devservice
