/*
 * Builds each location from the environment at the time of the call. The VST3 folder hangs off the
 * home folder, while the registry and the account record hang off the XDG data and configuration
 * folders. An unknown base is passed on as the empty path, never extended with a name.
 */
#include "platform/KnownFolders.h"

#include "platform/Environment.h"
#include "platform/XdgFolder_linux.h"

namespace platform
{
juce::String vst3FolderNotWritableMessage (const juce::File& folder)
{
    // The empty path is what defaultVst3Folder gives without a home, so it gets a message that
    // names no folder.
    if (folder == juce::File())
        return "Couldn't copy into the VST3 folder: no home folder is set.";
    return "Couldn't copy into the VST3 folder. Check that you may write to " + folder.getFullPathName() + ".";
}

juce::File defaultVst3Folder()
{
    auto home = profileFolder();
    return home == juce::File() ? juce::File() : home.getChildFile (".vst3");
}

juce::File defaultRegistryFile()
{
    auto base = xdgFolder ("XDG_DATA_HOME", ".local/share");
    return base == juce::File() ? juce::File() : base.getChildFile ("OSKEL AUDIO").getChildFile ("installed.json");
}

juce::File accountStoreFile()
{
    auto base = xdgFolder ("XDG_CONFIG_HOME", ".config");
    return base == juce::File() ? juce::File() : base.getChildFile ("OSKEL AUDIO").getChildFile ("account.json");
}

juce::File temporaryFolder() { return juce::File::getSpecialLocation (juce::File::tempDirectory); }

juce::File profileFolder()
{
    // An unset and an empty HOME read alike.
    auto home = environmentVariable ("HOME");
    return home.isNotEmpty() ? juce::File (home) : juce::File();
}
} // namespace platform
