/*
 * Reads, appends, creates and renames local files through the Windows API. Both ways of reading go
 * through openRegular, which checks the opened handle rather than the path and reports the size
 * that later reads are bounded by. readLocalFile closes that handle itself, while openLocalFile
 * passes it to a HandleStream that closes it when destroyed. New files and folders come from calls
 * that fail when the name is taken. Swapping two paths is reported as unsupported, so callers need
 * another way.
 */
#include "platform/LocalFiles.h"

#include <windows.h>

namespace platform
{
namespace
{
/** A regular file opened by `openLocalFile`, read through its handle. */
class HandleStream : public juce::InputStream
{
public:
    // Owns the handle from here on; it must be valid and stand at the start of the file, because
    // position begins at 0.
    HandleStream (HANDLE opened, juce::int64 size) : handle (opened), length (size) {}
    ~HandleStream() override { CloseHandle (handle); }

    juce::int64 getTotalLength() override { return length; }
    bool isExhausted() override { return position >= length; }
    juce::int64 getPosition() override { return position; }

    bool setPosition (juce::int64 newPosition) override
    {
        LARGE_INTEGER to {};
        to.QuadPart = newPosition;
        // The handle's file pointer and position must move together, so position changes only once
        // the seek has worked.
        if (! SetFilePointerEx (handle, to, nullptr, FILE_BEGIN))
            return false;
        position = newPosition;
        return true;
    }

    // No further than the length it had when opened, as on the other system.
    int read (void* destination, int maxBytes) override
    {
        // With length 10 and position 8, a request for 100 bytes becomes 2. The result never
        // exceeds maxBytes, an int, so it fits a DWORD.
        const auto wanted = (DWORD) juce::jlimit ((juce::int64) 0, (juce::int64) juce::jmax (0, maxBytes), length - position);
        DWORD got = 0;
        // Failure and end both give 0; a caller tells them apart by comparing the position with
        // the total length.
        if (wanted == 0 || ! ReadFile (handle, destination, wanted, &got, nullptr))
            return 0;
        position += got;
        return (int) got;
    }

private:
    HANDLE handle;
    juce::int64 length = 0, position = 0;
};

/** The file opened for reading when it is a regular file on a disk (a link itself counts
    as none unless followed), with its size; INVALID_HANDLE_VALUE and the reason otherwise. */
HANDLE openRegular (const juce::File& file, bool followLink, juce::int64& size, FileRead& result)
{
    // Sharing all three ways lets other programs go on writing, renaming or deleting the file
    // while it is open. With FILE_FLAG_OPEN_REPARSE_POINT a link is opened itself instead of its
    // target, and the attribute test below then refuses it.
    auto handle = CreateFileW (file.getFullPathName().toWideCharPointer(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | (followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
    if (handle == INVALID_HANDLE_VALUE)
    {
        // Taken at once, since a later system call may overwrite it.
        auto error = GetLastError();
        result = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? FileRead::missing : FileRead::unreadable;
        return handle;
    }
    BY_HANDLE_FILE_INFORMATION info {};
    LARGE_INTEGER length {};
    // The disk test comes first and turns away pipes and consoles, for which attributes and a size
    // mean nothing.
    if (GetFileType (handle) == FILE_TYPE_DISK && GetFileInformationByHandle (handle, &info)
        && (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 && GetFileSizeEx (handle, &length))
    {
        size = length.QuadPart;
        result = FileRead::read;
        return handle;
    }
    CloseHandle (handle);
    result = FileRead::unreadable;
    return INVALID_HANDLE_VALUE;
}
} // namespace

FileRead readLocalFile (const juce::File& file, const ReadRule& rule, juce::MemoryBlock& data)
{
    // Emptied first, so a caller never finds old bytes beside a result other than read.
    data.reset();
    if (file == juce::File())
        return FileRead::missing;
    juce::int64 size = 0;
    FileRead result = FileRead::unreadable;
    auto handle = openRegular (file, rule.followLink, size, result);
    if (handle == INVALID_HANDLE_VALUE)
        return result;
    if ((unsigned long long) size > rule.maxBytes)
    {
        if (! rule.headOnly)
        {
            CloseHandle (handle);
            return FileRead::unreadable;
        }
        // With headOnly and a cap of 512, a file of 2000 bytes is read as one of 512.
        size = (juce::int64) rule.maxBytes;
    }
    data.setSize ((size_t) size);
    DWORD got = 0;
    // Exactly the size seen at opening must arrive: a file that has shrunk since reads as
    // unreadable, and one that has grown gives only its earlier length. An empty file skips the
    // read and keeps the result read with an empty block.
    if (size != 0 && ! (ReadFile (handle, data.getData(), (DWORD) size, &got, nullptr) && got == (DWORD) size))
    {
        data.reset();
        result = FileRead::unreadable;
    }
    CloseHandle (handle);
    return result;
}

std::unique_ptr<juce::InputStream> openLocalFile (const juce::File& file, juce::int64 maxBytes, FileRead& result)
{
    result = FileRead::missing;
    if (file == juce::File())
        return {};
    juce::int64 size = 0;
    auto handle = openRegular (file, true, size, result);
    if (handle == INVALID_HANDLE_VALUE)
        return {};
    // No stream owns the handle yet, so this way out must close it.
    if (size > maxBytes)
    {
        CloseHandle (handle);
        result = FileRead::unreadable;
        return {};
    }
    // The result is already read, set by openRegular.
    return std::make_unique<HandleStream> (handle, size);
}

bool isRegularFile (const juce::File& file)
{
    if (file == juce::File())
        return false;
    return file.existsAsFile();
}

bool appendWhole (const juce::File& file, const void* data, size_t size)
{
    // FILE_APPEND_DATA without general write access makes the system place each write at the
    // current end of the file, wherever other processes have moved it. OPEN_ALWAYS creates a
    // missing file.
    auto handle = CreateFileW (file.getFullPathName().toWideCharPointer(), FILE_APPEND_DATA,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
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
        // Padding keeps the names equally long: the value 255 becomes 00000000000000ff behind the
        // prefix.
        auto name = prefix + juce::String::toHexString (random.nextInt64()).paddedLeft ('0', 16);
        auto folder = parent.getChildFile (name);
        if (CreateDirectoryW (folder.getFullPathName().toWideCharPointer(), nullptr))
            return folder;
        // Only a name already taken is worth another attempt; a missing parent or a denied access
        // would fail the same way each time.
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            return {};
    }
    return {};
}

bool createNewFile (const juce::File& file)
{
    if (file == juce::File())
        return false;
    // CREATE_NEW makes the check and the creation one step, so of two callers with the same path
    // only one succeeds.
    auto handle = CreateFileW (file.getFullPathName().toWideCharPointer(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    // Opened without sharing, so the file can be opened again only once this handle is closed.
    CloseHandle (handle);
    return true;
}

// No exchange in one step here; the caller falls back to two renames.
Exchange exchangePaths (const juce::File&, const juce::File&) { return Exchange::unsupported; }

bool renameNoReplace (const juce::File& from, const juce::File& to)
{
    // Without flags the move fails when the target exists, and also when a file would have to be
    // copied to another volume.
    return MoveFileExW (from.getFullPathName().toWideCharPointer(), to.getFullPathName().toWideCharPointer(), 0) != 0;
}
} // namespace platform
