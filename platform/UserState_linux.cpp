/*
 * Works out the state folder from the environment afresh on each call.
 */
#include "platform/UserState.h"

#include "platform/Environment.h"

namespace platform
{
juce::File userStateFolder()
{
    auto base = environmentVariable ("XDG_STATE_HOME");
    // A relative value counts as unset: "state" falls back to HOME.
    if (base.isEmpty() || ! juce::File::isAbsolutePath (base))
        return juce::File (environmentVariable ("HOME")).getChildFile (".local/state/OSKEL AUDIO");
    return juce::File (base).getChildFile ("OSKEL AUDIO");
}
} // namespace platform
