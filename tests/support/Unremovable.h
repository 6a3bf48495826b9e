#pragma once

#include <juce_core/juce_core.h>

namespace testsupport
{
/** Stands in for a plug-in file that a running host holds, or a folder nobody may
    write to, for the length of a scope. A file can no longer be deleted; a folder
    can no longer gain or lose entries. As root (where permissions do not stop
    anything) the path gets the immutable attribute; as a normal user the folder
    concerned loses its write permission. Check `active` and skip with `reason`
    when the file system refuses. */
struct Unremovable
{
    explicit Unremovable (const juce::File& path);
    ~Unremovable();
    Unremovable (const Unremovable&) = delete;
    Unremovable& operator= (const Unremovable&) = delete;

    bool active = false;
    juce::String reason;

private:
    juce::File path, lockedFolder;
    bool immutable = false;
};

/** True when the tests run as the superuser. */
bool runningAsRoot();
} // namespace testsupport
