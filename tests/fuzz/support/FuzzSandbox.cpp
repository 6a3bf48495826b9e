/*
 * Gives a fuzzing process its own folder tree and points its environment variables there. The
 * first call of `get()` builds the tree and sets the environment, so it has to come before code
 * that reads those variables; later calls return the same object.
 */
#include "support/FuzzSandbox.h"

#include <cstdlib>
#include <string>
#include <unistd.h>

FuzzSandbox& FuzzSandbox::get()
{
    static FuzzSandbox sandbox;
    return sandbox;
}

FuzzSandbox::FuzzSandbox()
{
    // Made at once under a name of its own: the corpus replays run side by side, and a
    // name that was merely free a moment ago could be shared, and deleted, by another.
    auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("ruzaviz-fuzz-XXXXXX").getFullPathName().toStdString();
    // mkdtemp fills in the X's in the buffer itself, so `pattern` holds the real name afterwards;
    // a failure becomes an empty File and aborts below.
    root = juce::File (::mkdtemp (pattern.data()) != nullptr ? juce::String (pattern) : juce::String());
    if (root == juce::File())
        std::abort();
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
    ::setenv ("XDG_STATE_HOME", home.getChildFile (".local/state").getFullPathName().toRawUTF8(), 1);
    ::setenv ("TMPDIR", tmp.getFullPathName().toRawUTF8(), 1);
    ::setenv ("OSKEL_VST3_DIR", vst3.getFullPathName().toRawUTF8(), 1);

    // The handler cannot capture, and `sandbox`, completed after the registration, is destroyed
    // before it runs. This static is built earlier, so it is still alive then.
    static juce::File toRemove;
    toRemove = root;
    std::atexit ([]
                 { toRemove.deleteRecursively(); });
}

juce::File FuzzSandbox::makeBundle (const juce::String& productName, const juce::String& marker) const
{
    auto bundle = vst3.getChildFile (productName + ".vst3");
    // `create` also makes the missing parent folders.
    bundle.getChildFile ("Contents/" + marker).create();
    bundle.getChildFile ("Contents/" + marker).replaceWithText (marker);
    return bundle;
}
