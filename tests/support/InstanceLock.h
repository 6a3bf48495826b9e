#pragma once

#include <memory>
#include <sys/types.h>

#include "support/StartedProcess.h"

namespace testsupport
{
/** The framework's single-instance lock is one file in /var/tmp for the whole machine,
    so a window open anywhere on it (another checkout's test, a person's) would keep
    ours from opening. Where mount namespaces can be made (as root), the apps a test
    starts share a private /var/tmp of their own; this process holds that namespace. */
struct PrivateLockFolder
{
    PrivateLockFolder();

    bool active() const { return holder != nullptr; }

    /** What runs a program inside the namespace; empty when there is none. */
    juce::StringArray prefix() const;

    std::unique_ptr<StartedProcess> holder;
};

/** The process holding the framework's single-instance lock of the machine, or 0. */
pid_t instanceLockHolder();

/** Without a private namespace, window tests of other checkouts running at the same
    moment would take the instance lock from ours. This lock, beside it, lets only one
    such test run at a time on the machine. */
struct MachineWideTestLock
{
    MachineWideTestLock();
    ~MachineWideTestLock();
    MachineWideTestLock (const MachineWideTestLock&) = delete;
    MachineWideTestLock& operator= (const MachineWideTestLock&) = delete;

    int fd = -1;
    bool held = false;
};
} // namespace testsupport
