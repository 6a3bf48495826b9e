#include "platform/LocalFiles.h"

// What every system shares; each system's own half is in LocalFiles_linux.cpp and
// LocalFiles_windows.cpp.
namespace platform
{
juce::File createFileInNewPrivateFolder (const juce::File& parent, const juce::String& folderPrefix, const juce::String& fileName)
{
    auto folder = createUniquePrivateFolder (parent, folderPrefix);
    if (folder == juce::File())
        return {};
    auto file = folder.getChildFile (fileName);
    if (file.getParentDirectory() != folder || ! createNewFile (file))
    {
        folder.deleteRecursively();
        return {};
    }
    return file;
}
} // namespace platform
