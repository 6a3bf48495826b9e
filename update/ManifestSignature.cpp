#include "update/ManifestSignature.h"

#include "update/BuiltInUpdateKeys.h"

namespace update
{
namespace
{
/** The public half of release/keys/dev-update-key.pem, as bytes rather than its PEM text:
    release scripts find a build's trusted keys by their text in the program. */
constexpr digest::Ed25519PublicKey developmentKey { 0xe4, 0xbb, 0xaf, 0xea, 0x5c, 0xeb, 0x18, 0x7d, 0x18, 0x52, 0x10,
                                                    0x40, 0x22, 0xb6, 0x7b, 0xf2, 0x03, 0x69, 0x21, 0xe1, 0x95, 0xd6,
                                                    0x08, 0x65, 0xaa, 0x1d, 0x4d, 0x12, 0xe4, 0xa9, 0x72, 0x55 };

/** The 64 bytes of a signature line; empty unless the text is exactly their base64 (so
    one text never stands for two signatures). */
juce::MemoryBlock signatureBytes (std::string text)
{
    if (! text.empty() && text.back() == '\n')
    {
        text.pop_back();
        if (! text.empty() && text.back() == '\r')
            text.pop_back();
    }
    // 64 bytes are 88 characters of base64, the last two of them padding.
    if (text.size() != 88)
        return {};
    for (auto c : text)
        if (! ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '='))
            return {};
    juce::MemoryOutputStream decoded;
    if (! juce::Base64::convertFromBase64 (decoded, text) || decoded.getDataSize() != digest::ed25519SignatureSize
        || juce::Base64::toBase64 (decoded.getData(), decoded.getDataSize()) != juce::String (text))
        return {};
    return decoded.getMemoryBlock();
}
} // namespace

UpdateKeys builtInUpdateKeys()
{
    UpdateKeys keys;
    // The build refuses a key file it cannot read, so a failure here leaves a build that
    // offers no update rather than one that offers any.
    digest::readEd25519PublicKeys (builtInTrustedKeysPem(), keys.trusted);
    keys.development = developmentKey;
    return keys;
}

juce::String signatureAddress (const juce::String& manifestAddress)
{
    return manifestAddress + ".sig";
}

SignatureVerdict checkManifestSignature (const std::string& manifest, const std::string& signatureText, const UpdateKeys& keys)
{
    const auto signature = signatureBytes (signatureText);
    if (signature.isEmpty())
        return SignatureVerdict::bad;
    for (auto& key : keys.trusted)
        if (digest::verifyEd25519 (key, manifest.data(), manifest.size(), signature))
            return SignatureVerdict::good;
    if (digest::verifyEd25519 (keys.development, manifest.data(), manifest.size(), signature))
        return SignatureVerdict::untrustedKey;
    return SignatureVerdict::bad;
}

juce::String describe (SignatureVerdict verdict)
{
    switch (verdict)
    {
        case SignatureVerdict::good:
            return "the manifest's signature is good";
        case SignatureVerdict::missing:
            return "the manifest has no signature";
        case SignatureVerdict::bad:
            return "the manifest's signature does not verify";
        case SignatureVerdict::untrustedKey:
            return "the manifest is signed by the development key, which this build does not trust";
    }
    return {};
}
} // namespace update
