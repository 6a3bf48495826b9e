#include "probe/ProcessGuard.h"

#include "platform/ProcessTree_linux.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace probe
{
namespace
{
/** Ends and reaps whatever is still below this process. Each round kills the live
    processes found and reaps those that have ended; the children of a killed one come
    here and are found in the next round. Bounded, as every wait: about ten seconds at
    most, well past any kill; the app's time limit stands above it. */
void endEverythingBelow()
{
    for (int round = 0; round < 10000; ++round)
    {
        const auto found = platform::descendantsOf (getpid());
        for (const pid_t pid : found)
            kill (pid, SIGKILL);
        pid_t reaped = 0;
        while ((reaped = waitpid (-1, nullptr, WNOHANG)) > 0)
        {
        }
        if (reaped < 0 && errno == ECHILD)
            return;
        if (found.empty())
            usleep (1000);
    }
}
} // namespace

int runGuarded (const std::function<int()>& work)
{
    if (prctl (PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0)
        return work();
    std::fflush (nullptr);
    const pid_t worker = fork();
    if (worker < 0)
        return work();
    if (worker == 0)
        std::exit (work());

    int status = 0;
    for (;;)
    {
        int s = 0;
        const pid_t ended = waitpid (-1, &s, 0);
        if (ended == worker)
        {
            status = s;
            break;
        }
        if (ended < 0 && errno != EINTR)
            break;
    }
    endEverythingBelow();

    if (WIFSIGNALED (status))
    {
        // The worker has left its core already, where the system keeps them.
        const rlimit noCore {};
        setrlimit (RLIMIT_CORE, &noCore);
        std::signal (WTERMSIG (status), SIG_DFL);
        raise (WTERMSIG (status));
        return 128 + WTERMSIG (status);
    }
    return WIFEXITED (status) ? WEXITSTATUS (status) : 1;
}
} // namespace probe
