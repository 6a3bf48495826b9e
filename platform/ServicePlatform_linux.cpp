/*
 * Fixed Linux answers: the service's platform value and the manifest path.
 */
#include "platform/ServicePlatform.h"

namespace platform
{
const char* servicePlatform() { return "linux"; }

juce::String updateManifestPath() { return "/downloads/diradoz-linux.json"; }
} // namespace platform
