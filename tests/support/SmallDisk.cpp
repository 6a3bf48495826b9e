/*
 * Mounts a size-limited tmpfs for the life of the object, so that a test can fill a disk.
 */
#include "support/SmallDisk.h"

#include <sys/mount.h>

namespace testsupport
{
SmallDisk::SmallDisk (const juce::File& where, const char* size) : folder (where)
{
    folder.createDirectory();
    mounted = ::mount ("tmpfs", folder.getFullPathName().toRawUTF8(), "tmpfs", 0, (juce::String ("size=") + size).toRawUTF8())
              == 0;
}

SmallDisk::~SmallDisk()
{
    // MNT_DETACH takes the mount out of the tree even while files on it are still open.
    if (mounted)
        ::umount2 (folder.getFullPathName().toRawUTF8(), MNT_DETACH);
}
} // namespace testsupport
