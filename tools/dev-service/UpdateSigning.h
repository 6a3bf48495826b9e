#pragma once

#include <string>

/** The signing end of the update manifests' detached Ed25519 signatures, for the stand-in
    and the tests (the app only verifies; releases are signed by scripts/dist). */
namespace devservice
{
/** The project's development key, its private half as PKCS#8 PEM text (the file
    release/keys/dev-update-key.pem, built in). */
std::string developmentSigningKey();

/** A new Ed25519 private key as PKCS#8 PEM text; empty on failure. */
std::string newSigningKey();

/** The public half of a private key as PEM ("PUBLIC KEY"); empty on failure. */
std::string publicKeyOf (const std::string& privateKeyPem);

/** The detached signature file of `bytes`: the base64 of the 64-byte signature and a line
    end. Empty on failure. */
std::string signatureFile (const std::string& bytes, const std::string& privateKeyPem);
} // namespace devservice
