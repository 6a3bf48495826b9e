#pragma once

#include <juce_core/juce_core.h>

/** The folders and files the program uses when no override is set; resolved afresh on
    every call. */
namespace platform
{
/** Where VST3 hosts look for plug-ins when no override is set. */
juce::File defaultVst3Folder();

/** What a person is told when a bundle cannot be written into the VST3 folder (the
    empty path: the folder is unknown). Only Windows asks for administrator rights. */
juce::String vst3FolderNotWritableMessage (const juce::File& folder);

/** The installed registry when no override is set. */
juce::File defaultRegistryFile();

/** The account record's file. */
juce::File accountStoreFile();

/** The system's folder for temporary files. */
juce::File temporaryFolder();

/** The user's home or profile folder, the "~" of the footer; empty when unknown. */
juce::File profileFolder();
} // namespace platform
