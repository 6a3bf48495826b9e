#include "platform/Platform.h"

#if JUCE_WINDOWS
#    include <windows.h>

#    include <cstdio>
#    include <io.h>
#    include <shellapi.h>
#    include <shlobj.h>
#    include <wincrypt.h>
#else
#    include <cerrno>
#    include <fcntl.h>
#    include <spawn.h>
#    include <sys/stat.h>
#    include <sys/wait.h>
#    include <unistd.h>
extern char** environ;
#endif

namespace platform
{
juce::String environmentVariable (const juce::String& name)
{
    juce::String value;
    environmentVariableExists (name, value);
    return value;
}

bool environmentVariableExists (const juce::String& name, juce::String& value)
{
#if JUCE_WINDOWS
    auto length = GetEnvironmentVariableW (name.toWideCharPointer(), nullptr, 0);
    if (length == 0)
    {
        value = {};
        return GetLastError() != ERROR_ENVVAR_NOT_FOUND;
    }
    juce::HeapBlock<wchar_t> buffer (length + 1, true);
    GetEnvironmentVariableW (name.toWideCharPointer(), buffer.get(), length);
    value = juce::String (buffer.get());
    return true;
#else
    if (const char* v = ::getenv (name.toRawUTF8()))
    {
        value = juce::String::fromUTF8 (v);
        return true;
    }
    value = {};
    return false;
#endif
}

const char* servicePlatform()
{
#if JUCE_WINDOWS
    return "win";
#else
    return "linux";
#endif
}

#if JUCE_WINDOWS
static juce::File specialFolder (int csidl)
{
    WCHAR path[MAX_PATH + 256] = {};
    if (! SHGetSpecialFolderPathW (nullptr, path, csidl, FALSE))
        return {};
    return juce::File (juce::String (path));
}
#else
static juce::File homeFolder()
{
    auto home = environmentVariable ("HOME");
    return home.isNotEmpty() ? juce::File (home) : juce::File();
}

static juce::File xdgFolder (const char* variable, const char* fallbackBelowHome)
{
    auto value = environmentVariable (variable);
    if (value.startsWithChar ('/'))
        return juce::File (value);
    auto home = homeFolder();
    return home == juce::File() ? juce::File() : home.getChildFile (fallbackBelowHome);
}
#endif

juce::File defaultVst3Folder()
{
#if JUCE_WINDOWS
    // The sibling "Program Files" is used even when the system names its
    // program-files folder differently.
    return specialFolder (CSIDL_PROGRAM_FILES).getParentDirectory().getChildFile ("Program Files").getChildFile ("Common Files").getChildFile ("VST3");
#else
    auto home = homeFolder();
    return home == juce::File() ? juce::File() : home.getChildFile (".vst3");
#endif
}

juce::File defaultRegistryFile()
{
#if JUCE_WINDOWS
    auto base = specialFolder (CSIDL_COMMON_APPDATA);
#else
    auto base = xdgFolder ("XDG_DATA_HOME", ".local/share");
#endif
    return base == juce::File() ? juce::File() : base.getChildFile ("OSKEL AUDIO").getChildFile ("installed.json");
}

juce::File accountStoreFile()
{
#if JUCE_WINDOWS
    auto base = specialFolder (CSIDL_APPDATA);
#else
    auto base = xdgFolder ("XDG_CONFIG_HOME", ".config");
#endif
    return base == juce::File() ? juce::File() : base.getChildFile ("OSKEL AUDIO").getChildFile ("account.json");
}

juce::File temporaryFolder()
{
#if JUCE_WINDOWS
    WCHAR path[2048] = {};
    if (GetTempPathW (2048, path) == 0)
        return {};
    return juce::File (juce::String (path));
#else
    return juce::File::getSpecialLocation (juce::File::tempDirectory);
#endif
}

juce::File profileFolder()
{
#if JUCE_WINDOWS
    return specialFolder (CSIDL_PROFILE);
#else
    return homeFolder();
#endif
}

#if ! JUCE_WINDOWS
static bool spawnDetached (const juce::StringArray& argv)
{
    std::vector<std::string> args;
    for (auto& a : argv)
        args.push_back (a.toStdString());
    std::vector<char*> cargs;
    for (auto& a : args)
        cargs.push_back (a.data());
    cargs.push_back (nullptr);

    // Prepared before the fork: another thread may hold the allocator's lock at that moment,
    // and the forked child must not allocate.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    // A bare name is searched for on PATH alone: tried as a path first, it would start a
    // program of that name in the current working folder.
    const bool searchPath = args[0].find ('/') == std::string::npos;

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
        int rc = searchPath ? posix_spawnp (&grandchild, cargs[0], &actions, nullptr, cargs.data(), environ)
                            : posix_spawn (&grandchild, cargs[0], &actions, nullptr, cargs.data(), environ);
        _exit (rc == 0 ? 0 : 1);
    }
    posix_spawn_file_actions_destroy (&actions);
    int status = 0;
    while (waitpid (child, &status, 0) < 0 && errno == EINTR)
    {
    }
    return WIFEXITED (status) && WEXITSTATUS (status) == 0;
}
#endif

bool openInBrowser (const juce::String& address)
{
#if JUCE_WINDOWS
    auto result = (INT_PTR) ShellExecuteW (nullptr, L"open", address.toWideCharPointer(), nullptr, nullptr, SW_SHOWDEFAULT);
    return result > 32;
#else
    // Never through a shell: the address carries text that came from the network.
    return spawnDetached ({ "xdg-open", address });
#endif
}

juce::String updateManifestPath()
{
#if JUCE_WINDOWS
    return "/downloads/diradoz.json";
#else
    return "/downloads/diradoz-linux.json";
#endif
}

bool looksLikeSetupProgram (const juce::File& program)
{
    juce::FileInputStream in (program);
    char head[4] = {};
    if (! in.openedOk() || in.read (head, sizeof (head)) < 2)
        return false;
#if JUCE_WINDOWS
    return head[0] == 'M' && head[1] == 'Z';
#else
    if (head[0] == '#' && head[1] == '!')
        return true;
    return head[0] == '\x7f' && head[1] == 'E' && head[2] == 'L' && head[3] == 'F';
#endif
}

juce::String setupProgramFileName (const juce::String& version)
{
#if JUCE_WINDOWS
    return "OSKEL AUDIO Ruzaviz Setup " + version + ".exe";
#else
    return "OSKEL AUDIO Ruzaviz Setup " + version + ".run";
#endif
}

bool startSetupProgram (const juce::File& program, const juce::StringArray& switches)
{
    // A manifest for the other system names a setup program that cannot run here, and a
    // file the system would hand to some other program (a document, an archive) must never
    // be opened in its place.
    if (! program.existsAsFile() || ! looksLikeSetupProgram (program))
        return false;
#if JUCE_WINDOWS
    auto parameters = switches.joinIntoString (" ");
    auto result = (INT_PTR) ShellExecuteW (nullptr, nullptr, program.getFullPathName().toWideCharPointer(),
                                           parameters.toWideCharPointer(), nullptr, SW_SHOWDEFAULT);
    return result > 32;
#else
    // The download arrives with the default mode and must be made runnable. Only a file's owner
    // may change its mode, so a file that someone else planted under the same name in a shared
    // temporary folder is never started.
    if (! restrictToOwner (program, true))
        return false;
    juce::StringArray argv;
    argv.add (program.getFullPathName());
    argv.addArray (switches);
    return spawnDetached (argv);
#endif
}

bool restrictToOwner (const juce::File& file, bool executable)
{
#if JUCE_WINDOWS
    juce::ignoreUnused (file, executable);
    return true;
#else
    return ::chmod (file.getFullPathName().toRawUTF8(), executable ? 0700 : 0600) == 0;
#endif
}

bool isSymbolicLink (const juce::File& file)
{
#if JUCE_WINDOWS
    return file.isSymbolicLink();
#else
    struct stat info;
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISLNK (info.st_mode);
#endif
}

bool isOwnedPrivateFolder (const juce::File& folder)
{
#if JUCE_WINDOWS
    return folder.isDirectory() && ! folder.isSymbolicLink();
#else
    struct stat info;
    if (::lstat (folder.getFullPathName().toRawUTF8(), &info) != 0)
        return false;
    return S_ISDIR (info.st_mode) && info.st_uid == ::geteuid();
#endif
}

bool createPrivateFolder (const juce::File& folder)
{
#if JUCE_WINDOWS
    return folder.createDirectory().wasOk();
#else
    if (! folder.getParentDirectory().createDirectory().wasOk())
        return false;
    if (::mkdir (folder.getFullPathName().toRawUTF8(), 0700) != 0 && errno != EEXIST)
        return false;
    return isOwnedPrivateFolder (folder) && ::chmod (folder.getFullPathName().toRawUTF8(), 0700) == 0;
#endif
}

bool syncFile (const juce::File& file)
{
#if JUCE_WINDOWS
    auto handle = CreateFileW (file.getFullPathName().toWideCharPointer(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    auto ok = FlushFileBuffers (handle) != 0;
    CloseHandle (handle);
    return ok;
#else
    int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    auto ok = ::fsync (fd) == 0;
    ::close (fd);
    return ok;
#endif
}

bool protectForUser (const juce::MemoryBlock& data, juce::MemoryBlock& sealed)
{
    sealed.reset();
#if JUCE_WINDOWS
    DATA_BLOB in { (DWORD) data.getSize(), (BYTE*) const_cast<void*> (data.getData()) };
    DATA_BLOB out {};
    if (! CryptProtectData (&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return false;
    sealed.replaceAll (out.pbData, out.cbData);
    LocalFree (out.pbData);
    return true;
#else
    sealed = data;
    return true;
#endif
}

bool unprotectForUser (const juce::MemoryBlock& sealed, juce::MemoryBlock& data)
{
    data.reset();
#if JUCE_WINDOWS
    DATA_BLOB in { (DWORD) sealed.getSize(), (BYTE*) const_cast<void*> (sealed.getData()) };
    DATA_BLOB out {};
    if (! CryptUnprotectData (&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return false;
    data.replaceAll (out.pbData, out.cbData);
    // The plain text was a secret: leave no copy in the freed system buffer.
    SecureZeroMemory (out.pbData, out.cbData);
    LocalFree (out.pbData);
    return true;
#else
    data = sealed;
    return true;
#endif
}

juce::MemoryBlock protectForUser (const juce::MemoryBlock& data)
{
    juce::MemoryBlock sealed;
    protectForUser (data, sealed);
    return sealed;
}

juce::MemoryBlock unprotectForUser (const juce::MemoryBlock& sealed)
{
    juce::MemoryBlock data;
    unprotectForUser (sealed, data);
    return data;
}

void attachParentConsole()
{
#if JUCE_WINDOWS
    // A windowed program starts without standard streams. Only streams that are
    // not already a file, pipe or console are pointed at the parent's console, so
    // a redirection made by the caller always wins.
    static bool attached = false;
    if (attached || AttachConsole (ATTACH_PARENT_PROCESS) == 0)
        return;
    attached = true;
    auto isUnset = [] (FILE* stream)
    { return _fileno (stream) < 0 || _get_osfhandle (_fileno (stream)) < 0; };
    if (isUnset (stdout))
        std::freopen ("CONOUT$", "w", stdout);
    if (isUnset (stderr))
        std::freopen ("CONOUT$", "w", stderr);
#endif
}

#if JUCE_WINDOWS && JUCE_MINGW
// The framework attaches to the parent console before initialise() in its MSVC
// builds only; without this the command-line modes of a MinGW build print nowhere.
// A static initialiser of this file runs before WinMain, at the same point in the
// start-up as the framework's own attachment.
static const bool parentConsoleAttached = (attachParentConsole(), true);
#endif

int permissionBits (const juce::File& file)
{
#if JUCE_WINDOWS
    juce::ignoreUnused (file);
    return -1;
#else
    struct stat info;
    if (::lstat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return -1;
    return (int) (info.st_mode & 07777);
#endif
}

bool setPermissionBits (const juce::File& file, int mode)
{
#if JUCE_WINDOWS
    juce::ignoreUnused (file, mode);
    return true;
#else
    return ::chmod (file.getFullPathName().toRawUTF8(), (mode_t) mode) == 0;
#endif
}

bool createSymbolicLink (const juce::File& link, const juce::String& target)
{
#if JUCE_WINDOWS
#    ifndef SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
    constexpr DWORD SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE = 0x2;
#    endif
    auto resolved = link.getSiblingFile (target);
    DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    if (resolved.isDirectory())
        flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    return CreateSymbolicLinkW (link.getFullPathName().toWideCharPointer(),
                                target.replaceCharacter ('/', '\\').toWideCharPointer(), flags)
           != 0;
#else
    return ::symlink (target.toRawUTF8(), link.getFullPathName().toRawUTF8()) == 0;
#endif
}

juce::String symbolicLinkTarget (const juce::File& link)
{
#if JUCE_WINDOWS
    return link.isSymbolicLink() ? link.getNativeLinkedTarget() : juce::String();
#else
    char buffer[4096];
    auto length = ::readlink (link.getFullPathName().toRawUTF8(), buffer, sizeof (buffer));
    if (length <= 0 || (size_t) length >= sizeof (buffer))
        return {};
    return juce::String::fromUTF8 (buffer, (int) length);
#endif
}
} // namespace platform
