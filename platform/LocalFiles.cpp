/*
 * Adds the two helpers that need no system calls of their own, built on the per-system functions.
 */
#include "platform/LocalFiles.h"

// What every system shares; each system's own half is in LocalFiles_linux.cpp and
// LocalFiles_windows.cpp.
namespace platform
{
FileRead readRegularFile (const juce::File& file, size_t maxBytes, juce::MemoryBlock& data, bool makeOwnerOnly)
{
    ReadRule rule;
    rule.maxBytes = maxBytes;
    rule.makeOwnerOnly = makeOwnerOnly;
    return readLocalFile (file, rule, data);
}

juce::File createFileInNewPrivateFolder (const juce::File& parent, const juce::String& folderPrefix, const juce::String& fileName)
{
    auto folder = createUniquePrivateFolder (parent, folderPrefix);
    if (folder == juce::File())
        return {};
    auto file = folder.getChildFile (fileName);
    // A name such as "../x" resolves outside the new folder and is refused before anything is
    // created there.
    if (file.getParentDirectory() != folder || ! createNewFile (file))
    {
        // The folder is ours alone and new, so nothing older goes with it.
        folder.deleteRecursively();
        return {};
    }
    return file;
}
} // namespace platform
