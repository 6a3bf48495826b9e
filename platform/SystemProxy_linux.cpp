#include "platform/SystemProxy.h"

// The usual proxy variables reach libcurl by themselves here, so there is nothing to hand over.
namespace platform
{
juce::String systemProxy (const juce::String&) { return {}; }

juce::String systemProxyBypass() { return {}; }
} // namespace platform
