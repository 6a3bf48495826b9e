#include "platform/FileModes.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform
{
bool restrictToOwner (const juce::File& file, bool executable)
{
    return ::chmod (file.getFullPathName().toRawUTF8(), executable ? 0700 : 0600) == 0;
}

bool isSymbolicLink (const juce::File& file)
{
    struct stat info;
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISLNK (info.st_mode);
}

// A bundle's module is "Contents/<architecture>-linux/<Name>.so".
bool bundlesHoldVst3Names() { return false; }

bool onSameVolume (const juce::File& a, const juce::File& b)
{
    struct stat infoA, infoB;
    return ::stat (a.getFullPathName().toRawUTF8(), &infoA) == 0 && ::stat (b.getFullPathName().toRawUTF8(), &infoB) == 0
           && infoA.st_dev == infoB.st_dev;
}

bool isOwnedPrivateFolder (const juce::File& folder)
{
    struct stat info;
    if (::lstat (folder.getFullPathName().toRawUTF8(), &info) != 0)
        return false;
    return S_ISDIR (info.st_mode) && info.st_uid == ::geteuid();
}

bool isOwnedRegularFile (const juce::File& file)
{
    struct stat info;
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode) && info.st_uid == ::geteuid();
}

bool createPrivateFolder (const juce::File& folder)
{
    if (! folder.getParentDirectory().createDirectory().wasOk())
        return false;
    if (::mkdir (folder.getFullPathName().toRawUTF8(), 0700) != 0 && errno != EEXIST)
        return false;
    return isOwnedPrivateFolder (folder) && ::chmod (folder.getFullPathName().toRawUTF8(), 0700) == 0;
}

bool syncFile (const juce::File& file)
{
    int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    auto ok = ::fsync (fd) == 0;
    ::close (fd);
    return ok;
}

int permissionBits (const juce::File& file)
{
    struct stat info;
    if (::lstat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return -1;
    return (int) (info.st_mode & 07777);
}

bool setPermissionBits (const juce::File& file, int mode)
{
    return ::chmod (file.getFullPathName().toRawUTF8(), (mode_t) mode) == 0;
}

bool createSymbolicLink (const juce::File& link, const juce::String& target)
{
    return ::symlink (target.toRawUTF8(), link.getFullPathName().toRawUTF8()) == 0;
}

juce::String symbolicLinkTarget (const juce::File& link)
{
    char buffer[4096];
    auto length = ::readlink (link.getFullPathName().toRawUTF8(), buffer, sizeof (buffer));
    if (length <= 0 || (size_t) length >= sizeof (buffer))
        return {};
    return juce::String::fromUTF8 (buffer, (int) length);
}
} // namespace platform
