#include "platform/FileModes.h"

#include <windows.h>

namespace platform
{
// The system keeps access lists, not a mode to narrow: the account record is sealed for
// its user with protectForUser instead.
bool restrictToOwner (const juce::File&, bool) { return true; }

bool isSymbolicLink (const juce::File& file) { return file.isSymbolicLink(); }

bool isOwnedPrivateFolder (const juce::File& folder) { return folder.isDirectory() && ! folder.isSymbolicLink(); }

bool createPrivateFolder (const juce::File& folder) { return folder.createDirectory().wasOk(); }

bool syncFile (const juce::File& file)
{
    auto handle = CreateFileW (file.getFullPathName().toWideCharPointer(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    auto ok = FlushFileBuffers (handle) != 0;
    CloseHandle (handle);
    return ok;
}

// The system keeps access lists, not permission bits.
int permissionBits (const juce::File&) { return -1; }

bool setPermissionBits (const juce::File&, int) { return true; }

bool createSymbolicLink (const juce::File& link, const juce::String& target)
{
#ifndef SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
    constexpr DWORD SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE = 0x2;
#endif
    auto resolved = link.getSiblingFile (target);
    DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    if (resolved.isDirectory())
        flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    return CreateSymbolicLinkW (link.getFullPathName().toWideCharPointer(),
                                target.replaceCharacter ('/', '\\').toWideCharPointer(), flags)
           != 0;
}

juce::String symbolicLinkTarget (const juce::File& link)
{
    return link.isSymbolicLink() ? link.getNativeLinkedTarget() : juce::String();
}
} // namespace platform
