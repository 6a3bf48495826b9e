/*
 * Picks each base address afresh at every call, the environment's value winning over the built-in
 * one, with nothing cached.
 */
#include "network/ServiceUrls.h"
#include "platform/Environment.h"

juce::String serviceBaseUrl()
{
    auto value = platform::environmentVariable ("OSKEL_API");
    return value.isNotEmpty() ? value : juce::String ("https://api.oskel.audio");
}

juce::String siteBaseUrl()
{
    auto value = platform::environmentVariable ("OSKEL_SITE");
    return value.isNotEmpty() ? value : juce::String ("https://oskel.audio");
}
