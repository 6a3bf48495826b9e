#pragma once

#include <juce_core/juce_core.h>

namespace platform
{
/** The proxy the system's own settings name for a scheme ("http" or "https"), as
    "host:port"; empty when there is none to hand over. On Linux the usual
    `https_proxy`, `http_proxy` and `no_proxy` variables already reach libcurl, so this
    is always empty there. Any thread. */
juce::String systemProxy (const juce::String& scheme);

/** The system's list of hosts that bypass the proxy, in libcurl's form (names separated
    by commas); empty when there is none. */
juce::String systemProxyBypass();
} // namespace platform
