/*
 * Starts a program with posix_spawn, sends its output to temporary files and follows it by process
 * id. An ended child can be collected only once, so the methods share `reaped` and `status`:
 * whichever call sees the end first records it, and later calls answer from the record. That state
 * has no lock of its own.
 */
#include "support/StartedProcess.h"
#include "support/TestSupport.h"

#include <fcntl.h>
#include <mutex>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport
{
StartedProcess::StartedProcess (const juce::StringArray& argv, const juce::StringArray& extraEnv)
{
    {
        // The framework's temporary names come from one shared random source; tests start
        // processes from several threads at once.
        static std::mutex naming;
        const std::lock_guard<std::mutex> hold (naming);
        outFile = juce::File::createTempFile (".out");
        errFile = juce::File::createTempFile (".err");
    }

    const ChildCommandLine command (argv, extraEnv);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 1, outFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen (&actions, 2, errFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // There is no search through PATH, so the first argument must be a path to the program.
    if (posix_spawn (&pid, command.argv[0], &actions, nullptr, command.argv.data(), command.envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy (&actions);
}

StartedProcess::~StartedProcess()
{
    // The program is ended before its output files are deleted.
    stop();
    outFile.deleteFile();
    errFile.deleteFile();
}

bool StartedProcess::isRunning()
{
    // Once collected, the id may belong to another process, so it must not be waited for or
    // signalled again.
    if (pid <= 0 || reaped)
        return false;
    if (waitpid (pid, &status, WNOHANG) == pid)
        reaped = true;
    return ! reaped;
}

int StartedProcess::waitForExit (int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (isRunning() && juce::Time::getMillisecondCounter() < end)
        juce::Thread::sleep (10);
    // -1 stands both for "still running" and for an end by signal; isRunning() tells them apart.
    if (! reaped)
        return -1;
    return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
}

void StartedProcess::stop (int graceMs)
{
    if (! isRunning())
        return;
    kill (pid, SIGTERM);
    // A program ended by SIGTERM also gives -1, hence the second check before SIGKILL.
    if (waitForExit (graceMs) == -1 && isRunning())
    {
        kill (pid, SIGKILL);
        // SIGKILL cannot be caught, so this blocking wait needs no time limit.
        waitpid (pid, &status, 0);
        reaped = true;
    }
}
} // namespace testsupport
