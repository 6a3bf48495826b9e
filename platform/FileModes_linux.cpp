/*
 * Answers questions about ownership, type, volume and permissions with direct system calls, and
 * reports failure through the return value instead of throwing. No state is kept between calls, so
 * an answer describes the path only at the moment it was asked. The type and owner checks use
 * lstat, so a link is judged as a link, while the chmod calls act on what a link points to.
 * createPrivateFolder builds on isOwnedPrivateFolder, and whyUndeletable on markedUnchangeable.
 */
#include "platform/FileModes.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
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

// Follows links, so the device compared is the one the path really leads to; a missing path gives
// false.
bool onSameVolume (const juce::File& a, const juce::File& b)
{
    struct stat infoA, infoB;
    return ::stat (a.getFullPathName().toRawUTF8(), &infoA) == 0 && ::stat (b.getFullPathName().toRawUTF8(), &infoB) == 0
           && infoA.st_dev == infoB.st_dev;
}

// Looks at type and owner only, not at the mode bits; createPrivateFolder narrows those itself.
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

namespace
{
bool markedUnchangeable (const juce::File& path)
{
    // Opened without following a link, and never a device: the flags are read on what is there.
    const int fd = ::open (path.getFullPathName().toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    int flags = 0;
    struct stat info;
    // Append-only counts too, since the system refuses to delete such an entry as well. A file
    // system without these flags fails the ioctl, which reads as not marked.
    const bool marked = ::fstat (fd, &info) == 0 && (S_ISREG (info.st_mode) || S_ISDIR (info.st_mode))
                        && ::ioctl (fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
    ::close (fd);
    return marked;
}
} // namespace

juce::String whyUndeletable (const juce::File& folder)
{
    struct statvfs volume;
    if (::statvfs (folder.getFullPathName().toRawUTF8(), &volume) == 0 && (volume.f_flag & ST_RDONLY) != 0)
        return folder.getFullPathName() + " is on a disk that is mounted read-only.";
    // What is left: the entries that could not go, and the folders holding them. A bundle
    // holds a few hundred entries; the look ends well before a tree of any size would.
    juce::Array<juce::File> left { folder };
    left.addArray (folder.findChildFiles (juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no));
    for (int i = 0; i < left.size() && i < 10000; ++i)
    {
        const auto& entry = left.getReference (i);
        if (markedUnchangeable (entry))
            return entry.getFullPathName() + " is marked as unchangeable (immutable), so nobody can delete it.";
        const auto holder = entry.getParentDirectory();
        // Deleting an entry needs write access to the folder holding it, not to the entry; for the
        // first entry that is the parent of `folder`.
        if (::access (holder.getFullPathName().toRawUTF8(), W_OK) != 0 && errno == EACCES)
            return holder.getFullPathName() + " is read-only for you.";
    }
    return {};
}

bool createPrivateFolder (const juce::File& folder)
{
    if (! folder.getParentDirectory().createDirectory().wasOk())
        return false;
    // An existing folder is accepted here, but the ownership check must pass before its mode is
    // changed to 0700.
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
    // Drops the file type and keeps the set-id and sticky bits: 0100644 becomes 0644.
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
    // readlink cuts a long target silently and adds no terminator, so a full buffer counts as
    // failure and 4095 bytes is the longest target returned.
    if (length <= 0 || (size_t) length >= sizeof (buffer))
        return {};
    return juce::String::fromUTF8 (buffer, (int) length);
}
} // namespace platform
