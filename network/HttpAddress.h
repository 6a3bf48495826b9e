#pragma once

#include <juce_core/juce_core.h>

namespace network
{
/** True when curl's parser reads `address` and its scheme is "http" or "https"; nothing
    else is ever sent. */
bool isHttpAddress (const juce::String& address);

/** True for an "https" address that `isHttpAddress` accepts. */
bool isHttpsAddress (const juce::String& address);

/** The host of an address that `isHttpAddress` accepts, without the brackets of an IPv6
    address; empty for any other. */
juce::String hostOf (const juce::String& address);

/** "scheme://host:port" of an address that `isHttpAddress` accepts, scheme and host in
    lower case and the scheme's default port filled in; empty for any other. */
juce::String originOf (const juce::String& address);

/** `location` (as a "Location" header names it: whole, or relative) read against `base`;
    empty when either does not parse or the result is not an address `isHttpAddress` accepts. */
juce::String resolveAddress (const juce::String& base, const juce::String& location);
} // namespace network
