/*
 * Names a folder under the user's application data without creating it.
 */
#include "platform/UserState.h"

namespace platform
{
juce::File userStateFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("OSKEL AUDIO");
}
} // namespace platform
