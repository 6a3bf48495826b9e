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

/** File name of a downloaded setup program of the given version. */
juce::String setupProgramFileName (const juce::String& version);

/** Starts a downloaded setup program detached, with each switch as one argument; false when it did not start. */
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
} // namespace platform
