#include "platform/FileModes.h"

#include <windows.h>

namespace platform
{
// The system keeps access lists, not a mode to narrow: the account record is sealed for
// its user with protectForUser instead.
bool restrictToOwner (const juce::File&, bool) { return true; }

bool isSymbolicLink (const juce::File& file) { return file.isSymbolicLink(); }

// A bundle's module is "Contents/x86_64-win/<Name>.vst3".
bool bundlesHoldVst3Names() { return true; }

/** The serial number of the volume a folder is on, through any junction. */
static bool volumeSerial (const juce::File& folder, DWORD& serial)
{
    // A folder opens only with FILE_FLAG_BACKUP_SEMANTICS. Without FILE_FLAG_OPEN_REPARSE_POINT
    // the open goes through a junction to the folder behind it.
    auto handle = CreateFileW (folder.getFullPathName().toWideCharPointer(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info = {};
    const bool known = GetFileInformationByHandle (handle, &info) != 0;
    CloseHandle (handle);
    // On failure this is the 0 from the initialiser, so the result counts only when the function
    // returns true.
    serial = info.dwVolumeSerialNumber;
    return known;
}

bool onSameVolume (const juce::File& a, const juce::File& b)
{
    DWORD serialA = 0, serialB = 0;
    // Both lookups must succeed first; otherwise two failures would compare as equal zeros.
    return volumeSerial (a, serialA) && volumeSerial (b, serialB) && serialA == serialB;
}

bool isOwnedPrivateFolder (const juce::File& folder) { return folder.isDirectory() && ! folder.isSymbolicLink(); }

juce::String whyUndeletable (const juce::File&) { return {}; }

// The temporary folder is the user's own here.
bool isOwnedRegularFile (const juce::File& file) { return file.existsAsFile() && ! file.isSymbolicLink(); }

bool createPrivateFolder (const juce::File& folder) { return folder.createDirectory().wasOk(); }

bool syncFile (const juce::File& file)
{
    // FlushFileBuffers needs a handle with write access. Delete sharing is not granted, so the
    // handle must be closed before the file can be renamed.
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
    // Defined here for SDK headers that lack the name.
    constexpr DWORD SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE = 0x2;
#endif
    // A relative target counts from the link's folder, not the working directory: for a link
    // C:\a\link, the target "b" is looked up as C:\a\b. Windows fixes at creation whether a link
    // is for a file or a folder, so a target that does not exist yet gets a file link.
    auto resolved = link.getSiblingFile (target);
    DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    if (resolved.isDirectory())
        flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    // The target is stored with backslashes: "a/b" becomes "a\b".
    return CreateSymbolicLinkW (link.getFullPathName().toWideCharPointer(),
                                target.replaceCharacter ('/', '\\').toWideCharPointer(), flags)
           != 0;
}

juce::String symbolicLinkTarget (const juce::File& link)
{
    return link.isSymbolicLink() ? link.getNativeLinkedTarget() : juce::String();
}
} // namespace platform
