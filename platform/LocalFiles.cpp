#include "platform/LocalFiles.h"

#if JUCE_WINDOWS
#    include <windows.h>
#else
#    include <cerrno>
#    include <cstdio>
#    include <cstdlib>
#    include <fcntl.h>
#    include <sys/stat.h>
#    include <unistd.h>
#endif

namespace platform
{
#if ! JUCE_WINDOWS
namespace
{
struct Descriptor
{
    explicit Descriptor (int f) : fd (f) {}
    ~Descriptor()
    {
        if (fd >= 0)
            ::close (fd);
    }
    Descriptor (const Descriptor&) = delete;
    Descriptor& operator= (const Descriptor&) = delete;
    int fd;
};

bool isRegular (int fd, struct stat& info)
{
    return ::fstat (fd, &info) == 0 && S_ISREG (info.st_mode);
}
} // namespace
#endif

FileRead readRegularFile (const juce::File& file, size_t maxBytes, juce::MemoryBlock& data, bool makeOwnerOnly)
{
    data.reset();
    if (file == juce::File())
        return FileRead::missing;
#if JUCE_WINDOWS
    juce::ignoreUnused (makeOwnerOnly);
    auto handle = CreateFileW (file.getFullPathName().toWideCharPointer(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
    {
        auto error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? FileRead::missing : FileRead::unreadable;
    }
    FileRead result = FileRead::unreadable;
    BY_HANDLE_FILE_INFORMATION info {};
    LARGE_INTEGER size {};
    if (GetFileType (handle) == FILE_TYPE_DISK && GetFileInformationByHandle (handle, &info)
        && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && GetFileSizeEx (handle, &size)
        && (unsigned long long) size.QuadPart <= maxBytes)
    {
        data.setSize ((size_t) size.QuadPart);
        DWORD got = 0;
        if (size.QuadPart == 0 || (ReadFile (handle, data.getData(), (DWORD) size.QuadPart, &got, nullptr) && got == (DWORD) size.QuadPart))
            result = FileRead::read;
        else
            data.reset();
    }
    CloseHandle (handle);
    return result;
#else
    // Non-blocking, or opening a FIFO would wait for a writer that never comes.
    Descriptor in (::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (in.fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? FileRead::missing : FileRead::unreadable;

    struct stat info;
    if (! isRegular (in.fd, info) || (unsigned long long) info.st_size > maxBytes)
        return FileRead::unreadable;
    if (makeOwnerOnly && (info.st_mode & 077) != 0 && info.st_uid == ::geteuid())
        ::fchmod (in.fd, info.st_mode & 0700);

    // The size can grow between the check and the read: the cap holds for what is read.
    data.setSize (maxBytes + 1);
    size_t total = 0;
    while (total <= maxBytes)
    {
        auto n = ::read (in.fd, static_cast<char*> (data.getData()) + total, maxBytes + 1 - total);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            data.reset();
            return FileRead::unreadable;
        }
        if (n == 0)
            break;
        total += (size_t) n;
    }
    if (total > maxBytes)
    {
        data.reset();
        return FileRead::unreadable;
    }
    data.setSize (total);
    return FileRead::read;
#endif
}

bool isRegularFile (const juce::File& file)
{
    if (file == juce::File())
        return false;
#if JUCE_WINDOWS
    return file.existsAsFile();
#else
    Descriptor in (::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat info;
    return in.fd >= 0 && isRegular (in.fd, info);
#endif
}

juce::File createUniquePrivateFolder (const juce::File& parent, const juce::String& prefix)
{
    if (parent == juce::File())
        return {};
#if JUCE_WINDOWS
    auto& random = juce::Random::getSystemRandom();
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        auto name = prefix + juce::String::toHexString (random.nextInt64()).paddedLeft ('0', 16);
        auto folder = parent.getChildFile (name);
        if (CreateDirectoryW (folder.getFullPathName().toWideCharPointer(), nullptr))
            return folder;
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            return {};
    }
    return {};
#else
    auto pattern = parent.getChildFile (prefix + "XXXXXX").getFullPathName().toStdString();
    if (::mkdtemp (pattern.data()) == nullptr)
        return {};
    return juce::File (juce::String::fromUTF8 (pattern.c_str()));
#endif
}

bool createNewFile (const juce::File& file)
{
    if (file == juce::File())
        return false;
#if JUCE_WINDOWS
    auto handle = CreateFileW (file.getFullPathName().toWideCharPointer(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle (handle);
    return true;
#else
    int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close (fd);
    return true;
#endif
}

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

Exchange exchangePaths (const juce::File& a, const juce::File& b)
{
#if JUCE_WINDOWS
    juce::ignoreUnused (a, b);
    return Exchange::unsupported;
#else
    if (::renameat2 (AT_FDCWD, a.getFullPathName().toRawUTF8(), AT_FDCWD, b.getFullPathName().toRawUTF8(), RENAME_EXCHANGE) == 0)
        return Exchange::done;
    return errno == EINVAL || errno == ENOSYS ? Exchange::unsupported : Exchange::failed;
#endif
}

bool renameNoReplace (const juce::File& from, const juce::File& to)
{
#if JUCE_WINDOWS
    return MoveFileExW (from.getFullPathName().toWideCharPointer(), to.getFullPathName().toWideCharPointer(), 0) != 0;
#else
    const auto source = from.getFullPathName().toStdString(), target = to.getFullPathName().toStdString();
    if (::renameat2 (AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the flag: a plain rename replaces an empty folder or a
    // file, so it runs only when nothing is there.
    struct stat info;
    return ::lstat (target.c_str(), &info) != 0 && errno == ENOENT && ::rename (source.c_str(), target.c_str()) == 0;
#endif
}
} // namespace platform
