#include "platform/Platform.h"

#include <windows.h>

#include <cstdio>
#include <io.h>
#include <shellapi.h>
#include <shlobj.h>
#include <wincrypt.h>

namespace platform
{
bool environmentVariableExists (const juce::String& name, juce::String& value)
{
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
}

const char* servicePlatform() { return "win"; }

static juce::File specialFolder (int csidl)
{
    WCHAR path[MAX_PATH + 256] = {};
    if (! SHGetSpecialFolderPathW (nullptr, path, csidl, FALSE))
        return {};
    return juce::File (juce::String (path));
}

juce::String vst3FolderNotWritableMessage (const juce::File&)
{
    return "Couldn't copy into the VST3 folder. Run OSKEL AUDIO Ruzaviz as administrator.";
}

juce::File defaultVst3Folder()
{
    // The sibling "Program Files" is used even when the system names its
    // program-files folder differently.
    return specialFolder (CSIDL_PROGRAM_FILES).getParentDirectory().getChildFile ("Program Files").getChildFile ("Common Files").getChildFile ("VST3");
}

juce::File defaultRegistryFile()
{
    auto base = specialFolder (CSIDL_COMMON_APPDATA);
    return base == juce::File() ? juce::File() : base.getChildFile ("OSKEL AUDIO").getChildFile ("installed.json");
}

juce::File accountStoreFile()
{
    auto base = specialFolder (CSIDL_APPDATA);
    return base == juce::File() ? juce::File() : base.getChildFile ("OSKEL AUDIO").getChildFile ("account.json");
}

juce::File temporaryFolder()
{
    WCHAR path[2048] = {};
    if (GetTempPathW (2048, path) == 0)
        return {};
    return juce::File (juce::String (path));
}

juce::File profileFolder() { return specialFolder (CSIDL_PROFILE); }

bool openInBrowser (const juce::String& address)
{
    auto result = (INT_PTR) ShellExecuteW (nullptr, L"open", address.toWideCharPointer(), nullptr, nullptr, SW_SHOWDEFAULT);
    return result > 32;
}

juce::String updateManifestPath() { return "/downloads/diradoz.json"; }

bool startsAsProgram (const char (&head)[4]) { return head[0] == 'M' && head[1] == 'Z'; }

juce::String setupProgramFileName (const juce::String& version) { return "OSKEL AUDIO Ruzaviz Setup " + version + ".exe"; }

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
    // The setup program runs elevated, with an environment of its own: where it writes that
    // it has begun comes as a switch, in quotes (the folder's name may hold blanks).
    auto parameters = switches.joinIntoString (" ") + " /SIGN=\"" + setupSignFile (program).getFullPathName() + "\"";
    auto result = (INT_PTR) ShellExecuteW (nullptr, nullptr, program.getFullPathName().toWideCharPointer(),
                                           parameters.toWideCharPointer(), nullptr, SW_SHOWDEFAULT);
    return result > 32;
}

// The system keeps access lists, not a mode to narrow: the account record is sealed for
// its user with protectForUser instead.
bool restrictToOwner (const juce::File&, bool) { return true; }

bool isSymbolicLink (const juce::File& file) { return file.isSymbolicLink(); }

// A bundle's module is "Contents/x86_64-win/<Name>.vst3".
bool bundlesHoldVst3Names() { return true; }

/** The serial number of the volume a folder is on, through any junction. */
static bool volumeSerial (const juce::File& folder, DWORD& serial)
{
    auto handle = CreateFileW (folder.getFullPathName().toWideCharPointer(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info = {};
    const bool known = GetFileInformationByHandle (handle, &info) != 0;
    CloseHandle (handle);
    serial = info.dwVolumeSerialNumber;
    return known;
}

bool onSameVolume (const juce::File& a, const juce::File& b)
{
    DWORD serialA = 0, serialB = 0;
    return volumeSerial (a, serialA) && volumeSerial (b, serialB) && serialA == serialB;
}

bool isOwnedPrivateFolder (const juce::File& folder) { return folder.isDirectory() && ! folder.isSymbolicLink(); }

bool createPrivateFolder (const juce::File& folder) { return folder.createDirectory().wasOk(); }

bool syncFile (const juce::File& file)
{
    auto handle = CreateFileW (file.getFullPathName().toWideCharPointer(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    auto ok = FlushFileBuffers (handle) != 0;
    CloseHandle (handle);
    return ok;
}

/** One pass through the system's data protection, sealing or unsealing: `call` gets the
    input and the system's output blob, whose bytes are copied to `to` and then freed. */
template <typename Call>
static bool throughDataProtection (const juce::MemoryBlock& from, juce::MemoryBlock& to, bool outputIsSecret, Call&& call)
{
    to.reset();
    DATA_BLOB in { (DWORD) from.getSize(), (BYTE*) const_cast<void*> (from.getData()) };
    DATA_BLOB out {};
    if (! call (&in, &out))
        return false;
    to.replaceAll (out.pbData, out.cbData);
    // Plain text is a secret: leave no copy in the freed system buffer.
    if (outputIsSecret)
        SecureZeroMemory (out.pbData, out.cbData);
    LocalFree (out.pbData);
    return true;
}

bool protectForUser (const juce::MemoryBlock& data, juce::MemoryBlock& sealed)
{
    return throughDataProtection (data, sealed, false, [] (DATA_BLOB* in, DATA_BLOB* out)
                                  { return CryptProtectData (in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, out) != FALSE; });
}

bool unprotectForUser (const juce::MemoryBlock& sealed, juce::MemoryBlock& data)
{
    return throughDataProtection (sealed, data, true, [] (DATA_BLOB* in, DATA_BLOB* out)
                                  { return CryptUnprotectData (in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, out) != FALSE; });
}

void attachParentConsole()
{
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
}

#if JUCE_MINGW
// The framework attaches to the parent console before initialise() in its MSVC
// builds only; without this the command-line modes of a MinGW build print nowhere.
// A static initialiser of this file runs before WinMain, at the same point in the
// start-up as the framework's own attachment.
static const bool parentConsoleAttached = (attachParentConsole(), true);
#endif

// The system keeps access lists, not permission bits.
int permissionBits (const juce::File&) { return -1; }

bool setPermissionBits (const juce::File&, int) { return true; }

bool createSymbolicLink (const juce::File& link, const juce::String& target)
{
#ifndef SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
    constexpr DWORD SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE = 0x2;
#endif
    auto resolved = link.getSiblingFile (target);
    DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    if (resolved.isDirectory())
        flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    return CreateSymbolicLinkW (link.getFullPathName().toWideCharPointer(),
                                target.replaceCharacter ('/', '\\').toWideCharPointer(), flags)
           != 0;
}

juce::String symbolicLinkTarget (const juce::File& link)
{
    return link.isSymbolicLink() ? link.getNativeLinkedTarget() : juce::String();
}
} // namespace platform
