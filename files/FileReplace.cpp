/*
 * Writes the new content to a temporary sibling, syncs it, then moves it over the target. An early
 * return leaves the target untouched, and the TemporaryFile destructor removes the leftover.
 */
#include "files/FileReplace.h"
#include "platform/FileModes.h"

namespace files
{
bool replaceFileContent (const juce::File& target, const void* data, size_t size, bool ownerOnly)
{
    juce::TemporaryFile temp (target, juce::TemporaryFile::useHiddenFile);
    const auto& file = temp.getFile();

    if (! file.create().wasOk())
        return false;
    if (ownerOnly && ! platform::restrictToOwner (file, false))
        return false;

    {
        juce::FileOutputStream out (file);
        if (! out.openedOk())
            return false;
        if (size > 0 && ! out.write (data, size))
            return false;
        out.flush();
        if (out.getStatus().failed())
            return false;
    }

    // The block above has closed the stream, so the sync and the move act on a finished file.
    if (! platform::syncFile (file))
        return false;
    return temp.overwriteTargetFileWithTemporary();
}

bool replaceFileContent (const juce::File& target, const juce::String& utf8Text, bool ownerOnly)
{
    return replaceFileContent (target, utf8Text.toRawUTF8(), utf8Text.getNumBytesAsUTF8(), ownerOnly);
}
} // namespace files
