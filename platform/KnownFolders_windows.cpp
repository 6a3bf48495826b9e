/*
 * Asks Windows for its standard folders on each call and appends the program's own names.
 * specialFolder turns a folder number into a path, or the empty path on failure; the registry and
 * account lookups pass that on rather than extend it.
 */
#include "platform/KnownFolders.h"

#include <windows.h>

#include <shlobj.h>

namespace platform
{
static juce::File specialFolder (int csidl)
{
    // The shell call takes no buffer size and expects room for at least MAX_PATH characters.
    WCHAR path[MAX_PATH + 256] = {};
    // FALSE means that a missing folder is not created.
    if (! SHGetSpecialFolderPathW (nullptr, path, csidl, FALSE))
        return {};
    return juce::File (juce::String (path));
}

juce::String vst3FolderNotWritableMessage (const juce::File&)
{
    return "Couldn't copy into the VST3 folder. Run OSKEL AUDIO Ruzaviz as administrator.";
}

juce::File defaultVst3Folder()
{
    // The sibling "Program Files" is used even when the system names its
    // program-files folder differently.
    return specialFolder (CSIDL_PROGRAM_FILES).getParentDirectory().getChildFile ("Program Files").getChildFile ("Common Files").getChildFile ("VST3");
}

juce::File defaultRegistryFile()
{
    // The registry is in the data folder shared by all users, the account record in the user's
    // own.
    auto base = specialFolder (CSIDL_COMMON_APPDATA);
    return base == juce::File() ? juce::File() : base.getChildFile ("OSKEL AUDIO").getChildFile ("installed.json");
}

juce::File accountStoreFile()
{
    auto base = specialFolder (CSIDL_APPDATA);
    return base == juce::File() ? juce::File() : base.getChildFile ("OSKEL AUDIO").getChildFile ("account.json");
}

juce::File temporaryFolder()
{
    WCHAR path[2048] = {};
    if (GetTempPathW (2048, path) == 0)
        return {};
    return juce::File (juce::String (path));
}

juce::File profileFolder() { return specialFolder (CSIDL_PROFILE); }
} // namespace platform
