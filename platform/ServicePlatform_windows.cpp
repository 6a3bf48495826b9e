/*
 * Fixed Windows answers: the service's platform value and the manifest path.
 */
#include "platform/ServicePlatform.h"

#include <windows.h>

namespace platform
{
const char* servicePlatform() { return "win"; }

juce::String updateManifestPath() { return "/downloads/diradoz.json"; }
} // namespace platform
