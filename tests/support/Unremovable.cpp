/*
 * Holds a file, or a folder's entries, in place from construction to destruction. The constructor
 * picks one of two means by the effective user and records in `immutable` and `active` whether it
 * took hold, so the destructor undoes only what was done.
 */
#include "support/Unremovable.h"

#include "support/TestSupport.h"

#include <sys/stat.h>
#include <unistd.h>

namespace testsupport
{
bool runningAsRoot() { return ::geteuid() == 0; }

Unremovable::Unremovable (const juce::File& p) : path (p)
{
    if (runningAsRoot())
    {
        auto result = runProcess ({ "/usr/bin/chattr", "+i", path.getFullPathName() }, {}, 10000);
        immutable = active = result.finished && result.exitCode == 0;
        if (! active)
            reason = "running as root and the file system refuses the immutable attribute (chattr: "
                     + juce::String (result.err).trim() + "); no other way to hold a file here";
        return;
    }

    // Deleting a file needs write permission on its parent folder, not on the file itself; a
    // folder passed in is locked directly.
    lockedFolder = path.isDirectory() ? path : path.getParentDirectory();
    active = ::chmod (lockedFolder.getFullPathName().toRawUTF8(), 0555) == 0;
    if (! active)
        reason = "cannot take the write permission from " + lockedFolder.getFullPathName();
}

Unremovable::~Unremovable()
{
    if (immutable)
        runProcess ({ "/usr/bin/chattr", "-i", path.getFullPathName() }, {}, 10000);
    else if (active)
        ::chmod (lockedFolder.getFullPathName().toRawUTF8(), 0755);
}
} // namespace testsupport
