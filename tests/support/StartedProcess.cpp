#include "support/StartedProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testsupport
{
StartedProcess::StartedProcess (const juce::StringArray& argv, const juce::StringArray& extraEnv)
{
    outFile = juce::File::createTempFile (".out");
    errFile = juce::File::createTempFile (".err");

    std::vector<std::string> args, envs;
    for (auto& a : argv)
        args.push_back (a.toStdString());
    for (char** e = environ; *e != nullptr; ++e)
    {
        const std::string entry (*e);
        bool replaced = false;
        for (auto& x : extraEnv)
            if (entry.rfind (x.upToFirstOccurrenceOf ("=", true, false).toStdString(), 0) == 0)
                replaced = true;
        if (! replaced)
            envs.push_back (entry);
    }
    for (auto& x : extraEnv)
        envs.push_back (x.toStdString());

    std::vector<char*> cargs, cenvs;
    for (auto& a : args)
        cargs.push_back (a.data());
    cargs.push_back (nullptr);
    for (auto& e : envs)
        cenvs.push_back (e.data());
    cenvs.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 1, outFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen (&actions, 2, errFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawn (&pid, cargs[0], &actions, nullptr, cargs.data(), cenvs.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy (&actions);
}

StartedProcess::~StartedProcess()
{
    stop();
    outFile.deleteFile();
    errFile.deleteFile();
}

bool StartedProcess::isRunning()
{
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
    if (! reaped)
        return -1;
    return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
}

void StartedProcess::stop (int graceMs)
{
    if (! isRunning())
        return;
    kill (pid, SIGTERM);
    if (waitForExit (graceMs) == -1 && isRunning())
    {
        kill (pid, SIGKILL);
        waitpid (pid, &status, 0);
        reaped = true;
    }
}
} // namespace testsupport
