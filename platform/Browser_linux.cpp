#include "platform/Browser.h"

#include "platform/Spawn_linux.h"

namespace platform
{
bool openInBrowser (const juce::String& address)
{
    // Never through a shell: the address carries text that came from the network.
    return spawnDetached ({ "xdg-open", address });
}
} // namespace platform
