#pragma once

#include <array>
#include <juce_core/juce_core.h>
#include <vector>

/** Ed25519 signatures on libcrypto: the keys an update may be signed with, and the check
    of a detached signature. Any thread. */
namespace digest
{
using Ed25519PublicKey = std::array<unsigned char, 32>;

constexpr size_t ed25519SignatureSize = 64;

/** The keys of the "PUBLIC KEY" blocks of a PEM text, in their order. False (and no key)
    when the text holds no block, or a block that is not an Ed25519 public key. */
bool readEd25519PublicKeys (const juce::String& pem, std::vector<Ed25519PublicKey>& keys);

/** True when `signature` is `key`'s Ed25519 signature of exactly these bytes. */
bool verifyEd25519 (const Ed25519PublicKey& key, const void* data, size_t size, const juce::MemoryBlock& signature);
} // namespace digest
