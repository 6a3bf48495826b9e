#include "platform/UserSeal.h"

#include <windows.h>

#include <wincrypt.h>

namespace platform
{
/** One pass through the system's data protection, sealing or unsealing: `call` gets the
    input and the system's output blob, whose bytes are copied to `to` and then freed. */
template <typename Call>
static bool throughDataProtection (const juce::MemoryBlock& from, juce::MemoryBlock& to, bool outputIsSecret, Call&& call)
{
    to.reset();
    DATA_BLOB in { (DWORD) from.getSize(), (BYTE*) const_cast<void*> (from.getData()) };
    DATA_BLOB out {};
    if (! call (&in, &out))
        return false;
    to.replaceAll (out.pbData, out.cbData);
    // Plain text is a secret: leave no copy in the freed system buffer.
    if (outputIsSecret)
        SecureZeroMemory (out.pbData, out.cbData);
    LocalFree (out.pbData);
    return true;
}

bool protectForUser (const juce::MemoryBlock& data, juce::MemoryBlock& sealed)
{
    return throughDataProtection (data, sealed, false, [] (DATA_BLOB* in, DATA_BLOB* out)
                                  { return CryptProtectData (in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, out) != FALSE; });
}

bool unprotectForUser (const juce::MemoryBlock& sealed, juce::MemoryBlock& data)
{
    return throughDataProtection (sealed, data, true, [] (DATA_BLOB* in, DATA_BLOB* out)
                                  { return CryptUnprotectData (in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, out) != FALSE; });
}
} // namespace platform
