#pragma once

#include <functional>
#include <juce_core/juce_core.h>

/** The only place where the program differs between systems. Everything here is
    a plain function; locations are resolved afresh on every call. */
namespace platform
{
/** Reads an environment variable; the result is empty when it is unset or empty. */
juce::String environmentVariable (const juce::String& name);

/** True when the variable exists (even with an empty value); its value goes into `value`. */
bool environmentVariableExists (const juce::String& name, juce::String& value);

/** The platform value the maker's service expects ("win" or "linux"). */
const char* servicePlatform();

/** Where VST3 hosts look for plug-ins when no override is set. */
juce::File defaultVst3Folder();

/** What a person is told when a bundle cannot be written into the VST3 folder (the
    empty path: the folder is unknown). Only Windows asks for administrator rights. */
juce::String vst3FolderNotWritableMessage (const juce::File& folder);

/** True where a bundle of this system holds names ending in ".vst3" itself (on Windows
    its module, "Contents/x86_64-win/<Name>.vst3"): a host scanning the VST3 folder
    would take such a bundle, staged or set aside anywhere below that folder, for a
    second plug-in. */
bool bundlesHoldVst3Names();

/** True when both existing folders are on one volume, so a rename moves between them. */
bool onSameVolume (const juce::File& a, const juce::File& b);

/** The installed registry when no override is set. */
juce::File defaultRegistryFile();

/** The account record's file. */
juce::File accountStoreFile();

/** The system's folder for temporary files. */
juce::File temporaryFolder();

/** The user's home or profile folder, the "~" of the footer; empty when unknown. */
juce::File profileFolder();

/** Opens an address in the user's web browser without a shell; false when nothing could be started. */
bool openInBrowser (const juce::String& address);

/** The update manifest's path on the maker's web site: each system has its own
    manifest, naming a setup program that runs there. */
juce::String updateManifestPath();

/** True when the file begins as a program of this system does: "MZ" on Windows; an ELF
    executable or a script ("#!", as a self-extracting archive is) on Linux. */
bool looksLikeSetupProgram (const juce::File& program);

/** The same test on a file's first four bytes (zeros where the file was shorter). */
bool startsAsProgram (const char (&head)[4]);

/** File name of a downloaded setup program of the given version. */
juce::String setupProgramFileName (const juce::String& version);

/** The file a started setup program writes once it has unpacked and found that it can
    install: first line "started", or else the reason it gave up. Beside the program, in the
    private folder the download made; named to the setup program in OSKEL_SETUP_SIGN on
    Linux, with the switch /SIGN="FILE" on Windows. */
juce::File setupSignFile (const juce::File& program);

/** Starts a downloaded setup program detached, with each switch as one argument; false when it
    did not start, and at once when the file is not a program of this system. */
bool startSetupProgram (const juce::File& program, const juce::StringArray& switches);

/** Makes a file readable, writable (and, for programs, executable) by its owner only. */
bool restrictToOwner (const juce::File& file, bool executable);

/** True when the path itself (not what it points to) is a symbolic link. */
bool isSymbolicLink (const juce::File& file);

/** True when the path exists, is a real folder (not a link) and belongs to the current user. */
bool isOwnedPrivateFolder (const juce::File& folder);

/** Creates a folder that only its owner may enter (0700). */
bool createPrivateFolder (const juce::File& folder);

/** Pushes a file's data to the disk, so a rename that follows cannot expose a half-written file. */
bool syncFile (const juce::File& file);

/** Seals data so that only the current user on this machine can unseal it (the
    system's per-user data protection on Windows). On Linux the data comes back
    unchanged: there the account record relies on its owner-only file mode.
    False when sealing failed; `sealed` is then empty. Give it data that is not
    empty: some systems refuse to seal nothing. Any thread. */
bool protectForUser (const juce::MemoryBlock& data, juce::MemoryBlock& sealed);

/** Reverses protectForUser; false (and `data` empty) when the block was damaged,
    sealed by another user or on another machine. Any thread. */
bool unprotectForUser (const juce::MemoryBlock& sealed, juce::MemoryBlock& data);

/** The same two as values: an empty block stands for a failure. */
juce::MemoryBlock protectForUser (const juce::MemoryBlock& data);
juce::MemoryBlock unprotectForUser (const juce::MemoryBlock& sealed);

/** Connects standard output and error of a windowed Windows program to the console
    it was started from, unless they are already redirected; does nothing elsewhere.
    Runs by itself before the application starts; calling it again is harmless. */
void attachParentConsole();

/** The POSIX permission bits of a path, the link itself when it is one; -1 where the
    system keeps none or the path does not exist. */
int permissionBits (const juce::File& file);

/** Sets the POSIX permission bits of a path; does nothing (and succeeds) where the system keeps none. */
bool setPermissionBits (const juce::File& file, int mode);

/** Creates a symbolic link whose stored target is exactly `target`, unresolved. Fails when
    anything already exists at `link`. */
bool createSymbolicLink (const juce::File& link, const juce::String& target);

/** The target text stored in a symbolic link, unresolved; empty when the path is not a link. */
juce::String symbolicLinkTarget (const juce::File& link);
} // namespace platform
