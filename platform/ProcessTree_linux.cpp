#include "platform/ProcessTree_linux.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace platform
{
namespace
{
/** The parent of `pid` from its /proc stat line, or 0 when it is gone or a zombie. The
    name in parentheses may hold anything, a ')' too: the fields follow the last one. */
pid_t liveParentOf (const char* pid)
{
    char path[64];
    std::snprintf (path, sizeof (path), "/proc/%s/stat", pid);
    const int fd = open (path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[1024];
    const auto got = read (fd, text, sizeof (text) - 1);
    close (fd);
    if (got <= 0)
        return 0;
    text[got] = '\0';
    const char* end = std::strrchr (text, ')');
    if (end == nullptr || end[1] != ' ' || end[2] == '\0' || end[2] == 'Z' || end[2] == 'X')
        return 0;
    return (pid_t) std::strtol (end + 3, nullptr, 10);
}
} // namespace

std::vector<pid_t> descendantsOf (pid_t root)
{
    std::vector<std::pair<pid_t, pid_t>> parents;
    if (DIR* proc = opendir ("/proc"))
    {
        while (const dirent* entry = readdir (proc))
        {
            if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
                continue;
            if (const pid_t parent = liveParentOf (entry->d_name); parent > 0)
                parents.emplace_back ((pid_t) std::strtol (entry->d_name, nullptr, 10), parent);
        }
        closedir (proc);
    }
    std::vector<pid_t> found;
    std::vector<pid_t> frontier { root };
    while (! frontier.empty())
    {
        const pid_t parent = frontier.back();
        frontier.pop_back();
        for (const auto& [pid, itsParent] : parents)
            if (itsParent == parent && std::find (found.begin(), found.end(), pid) == found.end())
            {
                found.push_back (pid);
                frontier.push_back (pid);
            }
    }
    return found;
}

void endProcessTree (pid_t root)
{
    kill (root, SIGSTOP);
    std::vector<pid_t> stopped;
    // Bounded: a tree that grows faster than it is stopped is killed as far as it was seen.
    for (int round = 0; round < 100; ++round)
    {
        bool more = false;
        for (const pid_t pid : descendantsOf (root))
            if (std::find (stopped.begin(), stopped.end(), pid) == stopped.end())
            {
                kill (pid, SIGSTOP);
                stopped.push_back (pid);
                more = true;
            }
        if (! more)
            break;
    }
    for (const pid_t pid : stopped)
        kill (pid, SIGKILL);
    kill (root, SIGKILL);
}
} // namespace platform
