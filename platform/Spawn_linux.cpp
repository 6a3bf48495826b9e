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
    // All prepared before the forks: the forked processes allocate nothing.
    const WordList envp (environmentWith (extraEnvironment));
    const WordList cargs (argv);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    // Nothing of ours beyond the standard three: a connection or the install lock held
    // open by a setup program would outlive us.
    posix_spawn_file_actions_addclosefrom_np (&actions, 3);
    int ends[2];
    if (::pipe2 (ends, O_CLOEXEC) != 0)
    {
        posix_spawn_file_actions_destroy (&actions);
        return -1;
    }

    // We fork a child that forks the watcher and ends at once (reaped below), so neither
    // the watcher nor the program is ever our child or a zombie of ours. The watcher starts
    // the program, says whether it started, waits for its end and says how it ended.
    pid_t child = fork();
    if (child == 0)
    {
        setsid();
        if (fork() != 0)
            _exit (0);
        // Only the pipe stays open: the watcher outlives us, and a descriptor of ours it
        // held (the window's lock above all) would stay taken.
        if (::dup2 (ends[1], 3) != 3)
            _exit (1);
        ::closefrom (4);
        pid_t program = 0;
        const char started = posix_spawn (&program, cargs.first(), &actions, nullptr, cargs.data(), envp.data()) == 0 ? 'S' : 'F';
        if (::write (3, &started, 1) != 1 || started != 'S')
            _exit (0);
        // The program has our standard output and error; the watcher keeps no copy of them
        // open past us (a terminal or a pipe that someone waits on to close).
        const int nothing = ::open ("/dev/null", O_RDWR);
        for (int fd = 0; fd < 3 && nothing >= 0; ++fd)
            ::dup2 (nothing, fd);
        int status = 0;
        while (waitpid (program, &status, 0) < 0 && errno == EINTR)
        {
        }
        const char ended = WIFEXITED (status) && WEXITSTATUS (status) == 0 ? '0' : '1';
        [[maybe_unused]] auto written = ::write (3, &ended, 1);
        _exit (0);
    }
    ::close (ends[1]);
    posix_spawn_file_actions_destroy (&actions);
    int status = 0;
    while (child > 0 && waitpid (child, &status, 0) < 0 && errno == EINTR)
    {
    }
    // The start itself is a moment's work: its word is waited for.
    char word = 0;
    ssize_t got = -1;
    if (child > 0 && WIFEXITED (status) && WEXITSTATUS (status) == 0)
        while ((got = ::read (ends[0], &word, 1)) < 0 && errno == EINTR)
        {
        }
    if (got != 1 || word != 'S' || ::fcntl (ends[0], F_SETFL, O_NONBLOCK) != 0)
    {
        ::close (ends[0]);
        return -1;
    }
    return ends[0];
}
} // namespace platform
