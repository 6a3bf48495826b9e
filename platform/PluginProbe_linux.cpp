#include "platform/PluginProbe.h"

#include "platform/Descriptor_linux.h"
#include "platform/ProcessTree_linux.h"
#include "platform/WordList_linux.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace platform
{
juce::String vst3ModulePath (const juce::String& bundleName) { return "Contents/x86_64-linux/" + bundleName + ".so"; }

ModuleKind hostModuleKind() { return { "ELF", 62, 64, "Linux" }; }

juce::File vst3ProbeProgram()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("ruzaviz-vst3-probe");
}

juce::StringArray probeEnvironment()
{
    static const char* const kept[] = { "HOME", "PATH", "LANG", "LANGUAGE", "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY",
                                        "XDG_RUNTIME_DIR", "XDG_SESSION_TYPE" };
    juce::StringArray out;
    bool hasPath = false;
    for (char** e = environ; *e != nullptr; ++e)
    {
        const auto entry = juce::String::fromUTF8 (*e);
        const auto name = entry.upToFirstOccurrenceOf ("=", false, false);
        bool keep = name.startsWith ("LC_");
        for (const char* k : kept)
            keep = keep || name == k;
        if (keep && entry.containsChar ('='))
        {
            out.add (entry);
            hasPath = hasPath || name == "PATH";
        }
    }
    if (! hasPath)
        out.add ("PATH=/usr/local/bin:/usr/bin:/bin");
    return out;
}

namespace
{
struct SpawnSetup
{
    SpawnSetup()
    {
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
        // Whatever the app holds open (its sockets to the service, the framework's pipes,
        // what it inherited itself) stays out of a plug-in's reach.
        posix_spawn_file_actions_addclosefrom_np (&actions, 3);
        posix_spawnattr_init (&attributes);
        // A group of its own, so that a kill reaches whatever the child started too;
        // no signal blocked or ignored that the framework's threads had.
        posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        posix_spawnattr_setpgroup (&attributes, 0);
        sigset_t none, defaults;
        sigemptyset (&none);
        posix_spawnattr_setsigmask (&attributes, &none);
        sigemptyset (&defaults);
        for (int s : { SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGALRM })
            sigaddset (&defaults, s);
        posix_spawnattr_setsigdefault (&attributes, &defaults);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy (&actions);
        posix_spawnattr_destroy (&attributes);
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

/** True once the child has ended; it stays a zombie, holding its group, until reaped. */
bool hasEnded (pid_t pid)
{
    // Must start zeroed: with WNOHANG, waitid also returns 0 while the child still runs, and
    // si_pid is then 0 and not equal to pid.
    siginfo_t info {};
    // An interrupted call is repeated. Another error counts as ended, so the caller goes on to
    // kill and reap.
    while (waitid (P_PID, (id_t) pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        if (errno != EINTR)
            return true;
    return info.si_pid == pid;
}
} // namespace

ChildEnd runChild (const juce::File& program, const juce::StringArray& arguments, int timeLimitMs,
                   const std::function<bool()>& shouldStop)
{
    juce::StringArray words { program.getFullPathName() };
    words.addArray (arguments);
    const WordList argv (words);
    const WordList envp (probeEnvironment());

    ChildEnd end;
    SpawnSetup setup;
    pid_t pid = 0;
    const int started = posix_spawn (&pid, argv.first(), &setup.actions, &setup.attributes, argv.data(), envp.data());
    if (started != 0)
    {
        end.code = started;
        return end;
    }

    // Woken as the child ends, not at the next tick: most checks take a few milliseconds.
    const Descriptor ending ((int) syscall (SYS_pidfd_open, pid, 0));
    const auto waited = waitForChild ([pid, &ending]
                                      {
                                          if (hasEnded (pid))
                                              return true;
                                          pollfd ended { ending.get(), POLLIN, 0 };
                                          if (! ending.isOpen() || poll (&ended, 1, 10) < 0)
                                              std::this_thread::sleep_for (std::chrono::milliseconds (10));
                                          return false; },
                                      timeLimitMs, shouldStop);
    const bool ended = waited == ChildEnd::Kind::exited;
    if (! ended)
    {
        end.kind = waited;
        // The probe reaps what its plug-in starts only once the plug-in's part has ended;
        // here that part still runs, so the whole tree is ended from above.
        endProcessTree (pid);
    }

    // Anything left behind in its group.
    kill (-pid, SIGKILL);
    int status = 0;
    while (waitpid (pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    if (ended)
    {
        if (WIFEXITED (status))
            end = { ChildEnd::Kind::exited, WEXITSTATUS (status) };
        else
            end = { ChildEnd::Kind::crashed, WIFSIGNALED (status) ? WTERMSIG (status) : 0 };
    }
    return end;
}
} // namespace platform
