#include "support/FuzzSandbox.h"

#include <cstdlib>

FuzzSandbox& FuzzSandbox::get()
{
    static FuzzSandbox sandbox;
    return sandbox;
}

FuzzSandbox::FuzzSandbox()
{
    root = juce::File::getSpecialLocation (juce::File::tempDirectory)
               .getNonexistentChildFile ("ruzaviz-fuzz-", "", false);
    home = root.getChildFile ("home");
    tmp = root.getChildFile ("tmp");
    vst3 = root.getChildFile ("plugins/VST3");
    registry = root.getChildFile ("plugins/installed.json");
    work = root.getChildFile ("work");
    for (auto& f : { home, tmp, vst3, work })
        f.createDirectory();

    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    ::setenv ("XDG_DATA_HOME", home.getChildFile (".local/share").getFullPathName().toRawUTF8(), 1);
    ::setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
    ::setenv ("TMPDIR", tmp.getFullPathName().toRawUTF8(), 1);
    ::setenv ("OSKEL_VST3_DIR", vst3.getFullPathName().toRawUTF8(), 1);

    static juce::File toRemove;
    toRemove = root;
    std::atexit ([]
                 { toRemove.deleteRecursively(); });
}

juce::File FuzzSandbox::makeBundle (const juce::String& productName, const juce::String& marker) const
{
    auto bundle = vst3.getChildFile (productName + ".vst3");
    bundle.getChildFile ("Contents/" + marker).create();
    bundle.getChildFile ("Contents/" + marker).replaceWithText (marker);
    return bundle;
}
