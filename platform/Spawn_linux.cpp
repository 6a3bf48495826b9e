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
namespace
{
/** Ours with the extra NAME=VALUE entries in place of any of the same name. */
std::vector<std::string> environmentWith (const juce::StringArray& extraEnvironment)
{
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
    return envText;
}
} // namespace

bool spawnDetached (const juce::StringArray& argv, const juce::StringArray& extraEnvironment)
{
    const WordList envp (environmentWith (extraEnvironment));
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

int spawnWatched (const juce::StringArray& argv, const juce::StringArray& extraEnvironment)
{
    int ends[2];
    if (argv.isEmpty() || ::pipe2 (ends, O_CLOEXEC) != 0)
        return -1;
    // The watcher is a shell, not a copy of us (a setup program that waits for every copy of
    // the app to end would wait for it too). It starts the program without the pipe, lets go
    // of our standard streams (a terminal or a pipe someone waits on to close), waits, and
    // writes the program's exit status into the pipe.
    juce::StringArray words { "/bin/sh", "-c",
                              "\"$0\" \"$@\" 3>&- & child=$!; exec </dev/null >/dev/null 2>&1; wait \"$child\"; printf %s \"$?\" >&3" };
    words.addArray (argv);
    // All prepared before the fork: the forked child allocates nothing.
    const WordList envp (environmentWith (extraEnvironment));
    const WordList cargs (words);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2 (&actions, ends[1], 3);
    // Nothing else of ours: a connection or the install lock held open by a setup program
    // would outlive us.
    posix_spawn_file_actions_addclosefrom_np (&actions, 4);

    // A double fork, as for a detached start: neither the watcher nor the program is ever
    // our child or a zombie of ours.
    pid_t child = fork();
    if (child == 0)
    {
        setsid();
        pid_t watcher = 0;
        _exit (posix_spawn (&watcher, cargs.first(), &actions, nullptr, cargs.data(), envp.data()) == 0 ? 0 : 1);
    }
    ::close (ends[1]);
    posix_spawn_file_actions_destroy (&actions);
    int status = 0;
    while (child > 0 && waitpid (child, &status, 0) < 0 && errno == EINTR)
    {
    }
    if (child <= 0 || ! WIFEXITED (status) || WEXITSTATUS (status) != 0 || ::fcntl (ends[0], F_SETFL, O_NONBLOCK) != 0)
    {
        ::close (ends[0]);
        return -1;
    }
    return ends[0];
}
} // namespace platform
