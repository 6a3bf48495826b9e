#include "platform/UserState.h"

#include "platform/XdgFolder_linux.h"

namespace platform
{
juce::File userStateFolder()
{
    auto base = xdgFolder ("XDG_STATE_HOME", ".local/state");
    return base == juce::File() ? juce::File() : base.getChildFile ("OSKEL AUDIO");
}
} // namespace platform
