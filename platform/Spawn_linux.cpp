#include "platform/Spawn_linux.h"

#include "platform/WordList_linux.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
extern char** environ;

namespace platform
{
bool spawnDetached (const juce::StringArray& argv, const juce::StringArray& extraEnvironment)
{
    // The child's environment is ours with the extra NAME=VALUE entries in place of any of
    // the same name.
    std::vector<std::string> envText;
    for (char** e = environ; *e != nullptr; ++e)
    {
        const juce::String entry (*e);
        bool replaced = false;
        for (auto& extra : extraEnvironment)
            replaced = replaced || entry.startsWith (extra.upToFirstOccurrenceOf ("=", true, false));
        if (! replaced)
            envText.emplace_back (*e);
    }
    for (auto& extra : extraEnvironment)
        envText.push_back (extra.toStdString());
    const WordList envp (std::move (envText));
    const WordList cargs (argv);

    // Prepared before the fork: another thread may hold the allocator's lock at that moment,
    // and the forked child must not allocate.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    // The program gets nothing else of ours open: not the app's sockets to the service,
    // nor the framework's pipes, nor what the app itself inherited.
    posix_spawn_file_actions_addclosefrom_np (&actions, 3);
    // A bare name is searched for on PATH alone: tried as a path first, it would start a
    // program of that name in the current working folder.
    const bool searchPath = ! argv[0].containsChar ('/');

    // A double fork, so the started program is never our child and never a zombie.
    pid_t child = fork();
    if (child < 0)
    {
        posix_spawn_file_actions_destroy (&actions);
        return false;
    }
    if (child == 0)
    {
        setsid();
        pid_t grandchild = 0;
        int rc = searchPath ? posix_spawnp (&grandchild, cargs.first(), &actions, nullptr, cargs.data(), envp.data())
                            : posix_spawn (&grandchild, cargs.first(), &actions, nullptr, cargs.data(), envp.data());
        _exit (rc == 0 ? 0 : 1);
    }
    posix_spawn_file_actions_destroy (&actions);
    int status = 0;
    while (waitpid (child, &status, 0) < 0 && errno == EINTR)
    {
    }
    return WIFEXITED (status) && WEXITSTATUS (status) == 0;
}
} // namespace platform
