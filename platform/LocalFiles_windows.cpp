/*
 * Does the file work through Win32 handles, testing what was opened rather than the path where a
 * file is read. Each handle is closed on success and failure alike before the result is returned.
 * Creation uses calls that fail on an existing name, and exchangePaths reports that a swap is
 * unsupported, so callers need another way.
 */
#include "platform/LocalFiles.h"

#include <windows.h>

namespace platform
{
FileRead readRegularFile (const juce::File& file, size_t maxBytes, juce::MemoryBlock& data, bool)
{
    data.reset();
    if (file == juce::File())
        return FileRead::missing;
    // Sharing everything, deletion included, lets other programs keep writing, renaming or
    // deleting the file during the read.
    auto handle = CreateFileW (file.getFullPathName().toWideCharPointer(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
    {
        auto error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? FileRead::missing : FileRead::unreadable;
    }
    // Stays unreadable unless every check and the read succeed.
    FileRead result = FileRead::unreadable;
    BY_HANDLE_FILE_INFORMATION info {};
    LARGE_INTEGER size {};
    if (GetFileType (handle) == FILE_TYPE_DISK && GetFileInformationByHandle (handle, &info)
        && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && GetFileSizeEx (handle, &size)
        && (unsigned long long) size.QuadPart <= maxBytes)
    {
        data.setSize ((size_t) size.QuadPart);
        DWORD got = 0;
        // An empty file counts as read without a ReadFile call. If the file shrank after its size
        // was taken, fewer bytes arrive and the block is cleared, so a caller never gets part of a
        // file.
        if (size.QuadPart == 0 || (ReadFile (handle, data.getData(), (DWORD) size.QuadPart, &got, nullptr) && got == (DWORD) size.QuadPart))
            result = FileRead::read;
        else
            data.reset();
    }
    CloseHandle (handle);
    return result;
}

bool isRegularFile (const juce::File& file)
{
    if (file == juce::File())
        return false;
    return file.existsAsFile();
}

bool appendWhole (const juce::File& file, const void* data, size_t size)
{
    // With FILE_APPEND_DATA and no general write access, each write goes to the end of the file,
    // wherever other processes have moved it.
    auto handle = CreateFileW (file.getFullPathName().toWideCharPointer(), FILE_APPEND_DATA,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    // Writing fewer bytes than asked counts as failure.
    const bool ok = WriteFile (handle, data, (DWORD) size, &written, nullptr) && written == size;
    CloseHandle (handle);
    return ok;
}

juce::File createUniquePrivateFolder (const juce::File& parent, const juce::String& prefix)
{
    if (parent == juce::File())
        return {};
    auto& random = juce::Random::getSystemRandom();
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        // Padding keeps the random part at 16 digits: 255 gives "00000000000000ff".
        auto name = prefix + juce::String::toHexString (random.nextInt64()).paddedLeft ('0', 16);
        auto folder = parent.getChildFile (name);
        if (CreateDirectoryW (folder.getFullPathName().toWideCharPointer(), nullptr))
            return folder;
        // Only a name already in use is worth another try. A missing parent or denied access would
        // fail the same way each time, so it ends the loop at once.
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            return {};
    }
    return {};
}

bool createNewFile (const juce::File& file)
{
    if (file == juce::File())
        return false;
    // CREATE_NEW fails when the name exists, so no file is opened or emptied by mistake. The share
    // mode of 0 keeps others out until the handle is closed.
    auto handle = CreateFileW (file.getFullPathName().toWideCharPointer(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle (handle);
    return true;
}

// No exchange in one step here; the caller falls back to two renames.
Exchange exchangePaths (const juce::File&, const juce::File&) { return Exchange::unsupported; }

bool renameNoReplace (const juce::File& from, const juce::File& to)
{
    // Without flags the move neither replaces an existing target nor falls back to copying, so a
    // file cannot be moved to another volume this way.
    return MoveFileExW (from.getFullPathName().toWideCharPointer(), to.getFullPathName().toWideCharPointer(), 0) != 0;
}
} // namespace platform
