#pragma once

#include <juce_core/juce_core.h>

/** One private world per fuzzing process: HOME, the XDG folders (the support log's among
    them), TMPDIR and OSKEL_VST3_DIR point into a fresh folder below the temporary folder
    the process started with, removed again when the process ends normally. */
struct FuzzSandbox
{
    static FuzzSandbox& get();

    /** A bundle folder holding one file with the marker as its content. */
    juce::File makeBundle (const juce::String& productName, const juce::String& marker) const;

    juce::File root, home, tmp, vst3, registry, work;

private:
    FuzzSandbox();
};
