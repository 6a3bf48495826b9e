/*
 * Gives tests temporary folders and environment variables that are cleaned up when their object
 * goes, child programs run against a deadline, waits with a time limit, signed files and the paths
 * of what the build made. runProcess takes its argument and environment arrays from
 * ChildCommandLine, gathers the output and then reaps the child. The pump functions turn the JUCE
 * message loop and belong on its thread, while waitFor only sleeps. The environment belongs to the
 * whole process: ScopedEnv changes it, and ChildCommandLine copies it when constructed.
 */
#include "support/TestSupport.h"

#include "platform/ServicePlatform.h"
#include "support/BuildPaths.h"
#include "tools/dev-service/UpdateSigning.h"

#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testsupport
{
ChildCommandLine::ChildCommandLine (const juce::StringArray& arguments, const juce::StringArray& extraEnv)
{
    for (auto& a : arguments)
        args.push_back (a.toStdString());
    for (char** e = environ; *e != nullptr; ++e)
    {
        const std::string entry (*e);
        bool replaced = false;
        // The compared prefix includes the "=", so an extra "HOME=/x" replaces the inherited
        // "HOME=..." but leaves "HOMEDIR=..." alone.
        for (auto& x : extraEnv)
            if (entry.rfind (x.upToFirstOccurrenceOf ("=", true, false).toStdString(), 0) == 0)
                replaced = true;
        if (! replaced)
            envs.push_back (entry);
    }
    for (auto& x : extraEnv)
        if (x.contains ("="))
            envs.push_back (x.toStdString());

    // Pointers are taken only once both string lists are complete: a later push_back could move
    // the strings and leave argv or envp dangling. Both arrays end in the null pointer that execve
    // requires.
    for (auto& a : args)
        argv.push_back (a.data());
    argv.push_back (nullptr);
    for (auto& e : envs)
        envp.push_back (e.data());
    envp.push_back (nullptr);
}

bool pumpUntil (const std::function<bool()>& predicate, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! predicate())
    {
        // The predicate gets one last look at the deadline, since the final turn of the loop may
        // have made it true.
        if (juce::Time::getMillisecondCounter() >= end)
            return predicate();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return true;
}

// For conditions that another thread or process brings about: no messages are dispatched here, so
// a callback posted to the calling thread cannot run during the wait.
bool waitFor (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return condition();
        juce::Thread::sleep (50);
    }
    return true;
}

void pump (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

bool pumpPosted (int timeoutMs)
{
    // The queue is first in, first out: once this call has run, every earlier one has too.
    auto reached = std::make_shared<bool> (false);
    // The callback shares ownership of the flag, so it may still run harmlessly after a timeout
    // has ended this function.
    juce::MessageManager::callAsync ([reached]
                                     { *reached = true; });
    return pumpUntil ([&reached]
                      { return *reached; },
                      timeoutMs);
}

bool pumpPastTimers (int delayMs, int timeoutMs)
{
    auto fired = std::make_shared<bool> (false);
    juce::Timer::callAfterDelay (delayMs, [fired]
                                 { *fired = true; });
    // The timer fires only while the message loop turns, so timeoutMs has to be longer than
    // delayMs.
    return pumpUntil ([&fired]
                      { return *fired; },
                      timeoutMs);
}

int openDescriptorsOf (const juce::File& file)
{
    struct stat wanted;
    // Files are matched by device and inode, so a descriptor opened through another link to the
    // same file counts too. A path that no longer exists gives 0.
    if (::stat (file.getFullPathName().toRawUTF8(), &wanted) != 0)
        return 0;
    auto* folder = ::opendir ("/proc/self/fd");
    if (folder == nullptr)
        return 0;
    int count = 0;
    while (auto* entry = ::readdir (folder))
    {
        struct stat open;
        const auto path = std::string ("/proc/self/fd/") + entry->d_name;
        if (entry->d_name[0] != '.' && ::stat (path.c_str(), &open) == 0 && open.st_dev == wanted.st_dev
            && open.st_ino == wanted.st_ino)
            ++count;
    }
    ::closedir (folder);
    return count;
}

TempFolder::TempFolder()
{
    // The process id keeps tests that ctest runs side by side out of each other's folders:
    // picking a free name and creating it are two steps.
    folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                 .getNonexistentChildFile ("ruzaviz-test-" + juce::String ((int) getpid()) + "-", "", false);
    folder.createDirectory();
}

TempFolder::~TempFolder()
{
    // Tests may leave read-only folders behind (they stand in for files in use).
    juce::Array<juce::File> all;
    // Entries cannot be deleted from a folder without write permission, so each folder is made
    // writable first. The search leaves out the top folder itself, which is handled separately.
    folder.findChildFiles (all, juce::File::findDirectories, true);
    for (auto& f : all)
        f.setReadOnly (false, false);
    folder.setReadOnly (false, false);
    folder.deleteRecursively();
}

ScopedEnv::ScopedEnv (const char* n, const char* value) : name (n)
{
    // The old value is copied before setenv, which may invalidate the pointer from getenv.
    // hadPrevious tells a variable that was empty from one that was unset.
    if (const char* old = std::getenv (n))
    {
        hadPrevious = true;
        previous = old;
    }
    if (value != nullptr)
        ::setenv (n, value, 1);
    else
        ::unsetenv (n);
}

ScopedEnv::~ScopedEnv()
{
    if (hadPrevious)
        ::setenv (name.c_str(), previous.c_str(), 1);
    else
        ::unsetenv (name.c_str());
}

ProcessResult runProcess (const juce::StringArray& argv, const juce::StringArray& extraEnv,
                          int timeoutMs, const juce::File& workingDir)
{
    ProcessResult result;
    int outPipe[2], errPipe[2];
    if (pipe (outPipe) != 0 || pipe (errPipe) != 0)
        return result;

    // Built before the fork, because allocating memory in the child of a process with several
    // threads is not dependable.
    const ChildCommandLine command (argv, extraEnv);

    pid_t pid = fork();
    if (pid == 0)
    {
        dup2 (outPipe[1], 1);
        dup2 (errPipe[1], 2);
        close (outPipe[0]);
        close (errPipe[0]);
        close (outPipe[1]);
        close (errPipe[1]);
        // The child reports its own failures through the exit code: 126 when the working folder
        // cannot be entered, 127 when execve fails. _exit keeps it from running the exit handlers
        // inherited from the test.
        if (workingDir != juce::File())
            if (chdir (workingDir.getFullPathName().toRawUTF8()) != 0)
                _exit (126);
        execve (command.argv[0], command.argv.data(), command.envp.data());
        _exit (127);
    }
    // The parent must give up its write ends, or read would never report the end of the output.
    close (outPipe[1]);
    close (errPipe[1]);

    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    pollfd fds[2] = { { outPipe[0], POLLIN, 0 }, { errPipe[0], POLLIN, 0 } };
    int open = 2;
    char buffer[4096];
    while (open > 0 && juce::Time::getMillisecondCounter() < end)
    {
        // Waiting at most 100 ms at a time lets the loop notice the deadline even when the program
        // prints nothing.
        if (poll (fds, 2, 100) <= 0)
            continue;
        for (int i = 0; i < 2; ++i)
        {
            // POLLHUP counts as readable because a closed pipe may report nothing else; read then
            // returns 0 and the descriptor is retired. poll skips negative descriptors.
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP)) == 0)
                continue;
            auto n = read (fds[i].fd, buffer, sizeof (buffer));
            if (n <= 0)
            {
                close (fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
            else
                (i == 0 ? result.out : result.err).append (buffer, (size_t) n);
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0)
            close (f.fd);

    int status = 0;
    for (;;)
    {
        // Tried before the deadline is checked, so a program that has already ended counts as
        // finished even if reading used up the time.
        auto r = waitpid (pid, &status, WNOHANG);
        if (r == pid)
        {
            result.finished = true;
            break;
        }
        if (juce::Time::getMillisecondCounter() >= end)
        {
            // After the kill, a blocking waitpid collects the child so that no zombie stays;
            // finished remains false.
            kill (pid, SIGKILL);
            waitpid (pid, &status, 0);
            break;
        }
        juce::Thread::sleep (10);
    }
    result.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    return result;
}

std::string updateManifestPath() { return platform::updateManifestPath().toStdString(); }

bool writeSignedFile (const juce::File& file, const juce::String& text, const std::string& privateKeyPem)
{
    const auto bytes = text.toStdString();
    const auto signature = devservice::signatureFile (bytes, privateKeyPem.empty() ? devservice::developmentSigningKey() : privateKeyPem);
    // The file is written as the very bytes that were signed, with no conversion of line ends. An
    // empty signature stops everything before either file is touched.
    return ! signature.empty() && file.replaceWithData (bytes.data(), bytes.size())
           && juce::File (file.getFullPathName() + ".sig").replaceWithText (signature);
}

namespace
{
SetupRelease setupRelease (const char* folder, const juce::String& version)
{
    auto dir = juce::File (build::setupDir).getChildFile (folder);
    return { version, dir.getChildFile ("OSKEL AUDIO Ruzaviz Setup " + version + ".run"), dir.getChildFile ("diradoz-linux.json") };
}
} // namespace

SetupRelease currentSetup() { return setupRelease ("current", build::currentVersion); }
SetupRelease nextSetup() { return setupRelease ("next", build::nextVersion); }

juce::File appExecutable() { return juce::File (build::executable); }

juce::File sourceDir() { return juce::File (build::sourceDir); }
} // namespace testsupport
