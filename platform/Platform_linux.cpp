#include "platform/Platform.h"

#include "platform/WordList_linux.h"
#include "platform/XdgFolder_linux.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;

namespace platform
{
bool environmentVariableExists (const juce::String& name, juce::String& value)
{
    if (const char* v = ::getenv (name.toRawUTF8()))
    {
        value = juce::String::fromUTF8 (v);
        return true;
    }
    value = {};
    return false;
}

const char* servicePlatform() { return "linux"; }

juce::String vst3FolderNotWritableMessage (const juce::File& folder)
{
    if (folder == juce::File())
        return "Couldn't copy into the VST3 folder: no home folder is set.";
    return "Couldn't copy into the VST3 folder. Check that you may write to " + folder.getFullPathName() + ".";
}

juce::File defaultVst3Folder()
{
    auto home = profileFolder();
    return home == juce::File() ? juce::File() : home.getChildFile (".vst3");
}

juce::File defaultRegistryFile()
{
    auto base = xdgFolder ("XDG_DATA_HOME", ".local/share");
    return base == juce::File() ? juce::File() : base.getChildFile ("OSKEL AUDIO").getChildFile ("installed.json");
}

juce::File accountStoreFile()
{
    auto base = xdgFolder ("XDG_CONFIG_HOME", ".config");
    return base == juce::File() ? juce::File() : base.getChildFile ("OSKEL AUDIO").getChildFile ("account.json");
}

juce::File temporaryFolder() { return juce::File::getSpecialLocation (juce::File::tempDirectory); }

juce::File profileFolder()
{
    auto home = environmentVariable ("HOME");
    return home.isNotEmpty() ? juce::File (home) : juce::File();
}

static bool spawnDetached (const juce::StringArray& argv, const juce::StringArray& extraEnvironment = {})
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

bool openInBrowser (const juce::String& address)
{
    // Never through a shell: the address carries text that came from the network.
    return spawnDetached ({ "xdg-open", address });
}

juce::String updateManifestPath() { return "/downloads/diradoz-linux.json"; }

bool startsAsProgram (const char (&head)[4])
{
    if (head[0] == '#' && head[1] == '!')
        return true;
    return head[0] == '\x7f' && head[1] == 'E' && head[2] == 'L' && head[3] == 'F';
}

juce::String setupProgramFileName (const juce::String& version) { return "OSKEL AUDIO Ruzaviz Setup " + version + ".run"; }

juce::File setupSignFile (const juce::File& program)
{
    return program == juce::File() ? juce::File() : program.getSiblingFile ("setup-started");
}

bool startSetupProgram (const juce::File& program, const juce::StringArray& switches)
{
    // A manifest for the other system names a setup program that cannot run here, and a
    // file the system would hand to some other program (a document, an archive) must never
    // be opened in its place.
    if (! program.existsAsFile() || ! looksLikeSetupProgram (program))
        return false;
    // The download arrives with the default mode and must be made runnable. Only a file's owner
    // may change its mode, so a file that someone else planted under the same name in a shared
    // temporary folder is never started.
    if (! restrictToOwner (program, true))
        return false;
    juce::StringArray argv;
    argv.add (program.getFullPathName());
    argv.addArray (switches);
    // Where it writes that it has begun: a folder only we may enter, so nobody else can
    // answer for it.
    return spawnDetached (argv, { "OSKEL_SETUP_SIGN=" + setupSignFile (program).getFullPathName() });
}

bool restrictToOwner (const juce::File& file, bool executable)
{
    return ::chmod (file.getFullPathName().toRawUTF8(), executable ? 0700 : 0600) == 0;
}

bool isSymbolicLink (const juce::File& file)
{
    struct stat info;
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISLNK (info.st_mode);
}

// A bundle's module is "Contents/<architecture>-linux/<Name>.so".
bool bundlesHoldVst3Names() { return false; }

bool onSameVolume (const juce::File& a, const juce::File& b)
{
    struct stat infoA, infoB;
    return ::stat (a.getFullPathName().toRawUTF8(), &infoA) == 0 && ::stat (b.getFullPathName().toRawUTF8(), &infoB) == 0
           && infoA.st_dev == infoB.st_dev;
}

bool isOwnedPrivateFolder (const juce::File& folder)
{
    struct stat info;
    if (::lstat (folder.getFullPathName().toRawUTF8(), &info) != 0)
        return false;
    return S_ISDIR (info.st_mode) && info.st_uid == ::geteuid();
}

bool createPrivateFolder (const juce::File& folder)
{
    if (! folder.getParentDirectory().createDirectory().wasOk())
        return false;
    if (::mkdir (folder.getFullPathName().toRawUTF8(), 0700) != 0 && errno != EEXIST)
        return false;
    return isOwnedPrivateFolder (folder) && ::chmod (folder.getFullPathName().toRawUTF8(), 0700) == 0;
}

bool syncFile (const juce::File& file)
{
    int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    auto ok = ::fsync (fd) == 0;
    ::close (fd);
    return ok;
}

// The account record relies on its owner-only file mode here; sealing changes nothing.
bool protectForUser (const juce::MemoryBlock& data, juce::MemoryBlock& sealed)
{
    sealed = data;
    return true;
}

bool unprotectForUser (const juce::MemoryBlock& sealed, juce::MemoryBlock& data)
{
    data = sealed;
    return true;
}

// Standard output and error are there from the start for a program of this system.
void attachParentConsole() {}

int permissionBits (const juce::File& file)
{
    struct stat info;
    if (::lstat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return -1;
    return (int) (info.st_mode & 07777);
}

bool setPermissionBits (const juce::File& file, int mode)
{
    return ::chmod (file.getFullPathName().toRawUTF8(), (mode_t) mode) == 0;
}

bool createSymbolicLink (const juce::File& link, const juce::String& target)
{
    return ::symlink (target.toRawUTF8(), link.getFullPathName().toRawUTF8()) == 0;
}

juce::String symbolicLinkTarget (const juce::File& link)
{
    char buffer[4096];
    auto length = ::readlink (link.getFullPathName().toRawUTF8(), buffer, sizeof (buffer));
    if (length <= 0 || (size_t) length >= sizeof (buffer))
        return {};
    return juce::String::fromUTF8 (buffer, (int) length);
}
} // namespace platform
