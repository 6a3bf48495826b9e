/*
 * Returns true without reading the handle or the host.
 */
#include "platform/TlsPeer.h"

namespace platform
{
bool tlsPeerIsTrusted (void*, const juce::String&) { return true; }
} // namespace platform
