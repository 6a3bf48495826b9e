// A manifest and the signature file served beside it: the first line of the input
// (its line end included) is the signature file, the rest the manifest. Never a
// crash; what passes is 88 characters of base64 and a line end at most, by the
// development key, and fails again once any byte of the manifest changes.
#include "support/FuzzInput.h"
#include "update/ManifestSignature.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const std::string input (reinterpret_cast<const char*> (data), size);
    const auto lineEnd = input.find ('\n');
    const auto signature = lineEnd == std::string::npos ? input : input.substr (0, lineEnd + 1);
    auto manifest = lineEnd == std::string::npos ? std::string() : input.substr (lineEnd + 1);

    const auto keys = update::builtInUpdateKeys();
    const auto verdict = update::checkManifestSignature (manifest, signature, keys);
    fuzzinput::check (verdict != update::SignatureVerdict::missing, "a signature that was there is called missing");
    if (verdict == update::SignatureVerdict::good)
    {
        const auto line = signature.substr (0, signature.find_first_of ("\r\n"));
        fuzzinput::check (line.size() == 88 && signature.size() - line.size() <= 2, "a signature of another shape passes", signature);
        for (size_t i = 0; i < manifest.size(); ++i)
        {
            auto changed = manifest;
            changed[i] = (char) (changed[i] ^ 1);
            fuzzinput::check (update::checkManifestSignature (changed, signature, keys) != update::SignatureVerdict::good,
                              "a changed manifest passes", juce::String ((int) i));
        }
    }
    return 0;
}
