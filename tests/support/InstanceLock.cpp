/*
 * Offers two ways to keep window tests from fighting over the single-instance lock: a private
 * /var/tmp in a mount namespace, or taking turns on a machine-wide file lock. Programs enter the
 * namespace through its holder process, so the prefix works only while that process lives.
 */
#include "support/InstanceLock.h"

#include "support/Unremovable.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace testsupport
{
PrivateLockFolder::PrivateLockFolder()
{
    if (! runningAsRoot() || ! juce::File ("/usr/bin/unshare").existsAsFile() || ! juce::File ("/usr/bin/nsenter").existsAsFile())
        return;
    holder = std::make_unique<StartedProcess> (juce::StringArray {
        "/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
        "mount -t tmpfs ruzaviz-test /var/tmp && echo ready && exec sleep 900" });
    // The shell prints "ready" only after the mount succeeded; 500 rounds of 10 ms allow it about
    // five seconds.
    for (int i = 0; i < 500 && holder->isRunning() && ! holder->output().contains ("ready"); ++i)
        juce::Thread::sleep (10);
    if (! holder->isRunning() || ! holder->output().contains ("ready"))
        holder.reset();
}

juce::StringArray PrivateLockFolder::prefix() const
{
    if (! active())
        return {};
    return { "/usr/bin/nsenter", "--target", juce::String ((int) holder->processId()), "--mount", "--" };
}

pid_t instanceLockHolder()
{
    const juce::File lockFile ("/var/tmp/juceAppLock_OSKEL AUDIO Ruzaviz");
    int fd = ::open (lockFile.getFullPathName().toRawUTF8(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return 0;
    struct flock query
    {
    };
    // Asking about a write lock finds shared and exclusive holders alike. F_GETLK takes no lock
    // itself and never reports the caller's own.
    query.l_type = F_WRLCK;
    query.l_whence = SEEK_SET;
    pid_t holder = 0;
    if (::fcntl (fd, F_GETLK, &query) == 0 && query.l_type != F_UNLCK)
        holder = query.l_pid;
    ::close (fd);
    return holder;
}

MachineWideTestLock::MachineWideTestLock()
{
    const juce::File folder (juce::File ("/var/tmp").isDirectory() ? "/var/tmp" : "/tmp");
    fd = ::open (folder.getChildFile ("ruzaviz-window-tests.lock").getFullPathName().toRawUTF8(), O_CREAT | O_RDWR | O_CLOEXEC, 0666);
    for (int i = 0; fd >= 0 && i < 3000 && ! held; ++i)
    {
        // Non-blocking tries keep the wait bounded: 3000 rounds of 100 ms, about five minutes,
        // after which `held` stays false.
        held = ::flock (fd, LOCK_EX | LOCK_NB) == 0;
        if (! held)
            juce::Thread::sleep (100);
    }
}

MachineWideTestLock::~MachineWideTestLock()
{
    // The lock goes with the open file, which O_CLOEXEC kept out of the programs started
    // meanwhile.
    if (fd >= 0)
        ::close (fd);
}
} // namespace testsupport
