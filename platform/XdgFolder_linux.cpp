/*
 * Takes a base folder from an environment variable that starts with a slash, and looks up the home
 * folder only when that fails.
 */
#include "platform/XdgFolder_linux.h"

#include "platform/Environment.h"
#include "platform/KnownFolders.h"

namespace platform
{
juce::File xdgFolder (const char* variable, const char* belowHome)
{
    auto value = environmentVariable (variable);
    if (value.startsWithChar ('/'))
        return juce::File (value);
    auto home = profileFolder();
    return home == juce::File() ? juce::File() : home.getChildFile (belowHome);
}
} // namespace platform
