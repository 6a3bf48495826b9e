#pragma once

#include <juce_core/juce_core.h>

namespace platform
{
/*  Whether the TLS peer of a connected libcurl transfer (`easy`, before its request is
    sent) holds a certificate the system's trusted roots vouch for, for `host`.

    On Linux, libcurl's OpenSSL has already verified the chain and the name during the
    handshake, so this holds for every connection that got this far. On Windows the check
    is made here, with the system's own chain and SSL policy, because a Schannel that does
    not validate by itself (Wine's) would otherwise let any certificate through: the chain
    must end in a root the machine trusts by its own trust status, and the SSL policy must
    pass it for the host name; neither alone is enough.
*/
bool tlsPeerIsTrusted (void* easy, const juce::String& host);
} // namespace platform
