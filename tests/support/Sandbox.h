#pragma once

#include "support/TestSupport.h"

namespace testsupport
{
/** A private world for one test: HOME, the XDG folders, TMPDIR and OSKEL_VST3_DIR all
    point into a fresh temporary folder, in this process and (through `environment`)
    in any process the test starts. The VST3 folder itself is not created; the folder
    holding it and the registry is. */
struct Sandbox
{
    Sandbox();

    /** The NAME=VALUE entries a started process needs to live in the same sandbox. */
    juce::StringArray environment() const;

    /** A bundle folder in the VST3 folder holding one file, as an earlier install left it. */
    juce::File makeBundle (const juce::String& productName, const juce::String& marker = "old") const;

    TempFolder temp;
    juce::File home, tmp, vst3, registry;

private:
    std::string homeText, dataText, configText, stateText, tmpText, vst3Text;
    ScopedEnv homeEnv, dataEnv, configEnv, stateEnv, tmpEnv, vst3Env;
};
/** Every path below a folder, relative to it and sorted, links not followed: what a test
    expects to find on disk. */
juce::StringArray treeOf (const juce::File& folder);

/** The same, each file's path followed by a blank and its text, so a changed file shows too. */
juce::StringArray treeWithContentsOf (const juce::File& folder);
} // namespace testsupport
