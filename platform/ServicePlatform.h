#pragma once

#include <juce_core/juce_core.h>

/** How the maker's service and web site name this system. */
namespace platform
{
/** The platform value the maker's service expects ("win" or "linux"). */
const char* servicePlatform();

/** The update manifest's path on the maker's web site: each system has its own
    manifest, naming a setup program that runs there. */
juce::String updateManifestPath();
} // namespace platform
