#pragma once

#include <juce_core/juce_core.h>
#include <vector>

#include "digest/Ed25519.h"

namespace update
{
/** The keys a manifest's signature is checked against. */
struct UpdateKeys
{
    /** A manifest signed by one of these may be offered. Two during a change of keys: the
        release before the old key is retired already trusts the new one. */
    std::vector<digest::Ed25519PublicKey> trusted;
    /** The project's development key, which every build knows: a release build does not
        trust it, and a manifest it signed is named as such in the support log. */
    digest::Ed25519PublicKey development {};
};

/** The keys the build was given (the development key unless the build names others). */
UpdateKeys builtInUpdateKeys();

enum class SignatureVerdict
{
    good,
    missing,     // no signature where one belongs
    bad,         // not a signature of these bytes by any key we know of (or not a signature at all)
    untrustedKey // a good signature by the development key, which this build does not trust
};

/** Where a manifest's detached signature lies: the manifest's address with ".sig" appended. */
juce::String signatureAddress (const juce::String& manifestAddress);

/** The detached signature of a manifest is the base64 text of its 64 bytes on one line, a
    line end after it allowed; anything else in `signatureText` is `bad`. */
SignatureVerdict checkManifestSignature (const std::string& manifest, const std::string& signatureText, const UpdateKeys& keys);

/** The verdict in words for the support log. */
juce::String describe (SignatureVerdict verdict);
} // namespace update
