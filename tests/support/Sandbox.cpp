/*
 * Redirects the process's home, settings, temporary and plug-in folders into one temporary folder,
 * and lists folder trees for comparison. The order of the members carries the work: paths are
 * derived from the temporary folder, texts from the paths, and the variables from the texts.
 * Destruction runs backwards, so the environment is restored before the folder is deleted.
 */
#include "support/Sandbox.h"

namespace testsupport
{
Sandbox::Sandbox()
    : home (temp.file ("home")),
      tmp (temp.file ("tmp")),
      vst3 (temp.file ("plugins/VST3")),
      registry (temp.file ("plugins/installed.json")),
      homeText (home.getFullPathName().toStdString()),
      dataText (home.getChildFile (".local/share").getFullPathName().toStdString()),
      configText (home.getChildFile (".config").getFullPathName().toStdString()),
      stateText (home.getChildFile (".local/state").getFullPathName().toStdString()),
      tmpText (tmp.getFullPathName().toStdString()),
      vst3Text (vst3.getFullPathName().toStdString()),
      homeEnv ("HOME", homeText.c_str()),
      dataEnv ("XDG_DATA_HOME", dataText.c_str()),
      configEnv ("XDG_CONFIG_HOME", configText.c_str()),
      stateEnv ("XDG_STATE_HOME", stateText.c_str()),
      tmpEnv ("TMPDIR", tmpText.c_str()),
      vst3Env ("OSKEL_VST3_DIR", vst3Text.c_str())
{
    // The variables are already set by now, but the folders they name do not exist until these
    // calls. The VST3 folder is left out, so a test can see it being made.
    home.createDirectory();
    tmp.createDirectory();
    registry.getParentDirectory().createDirectory();
}

juce::StringArray Sandbox::environment() const
{
    // Built from the stored texts, not from the current environment, so a later change of a
    // variable does not show here.
    return { "HOME=" + juce::String (homeText), "XDG_DATA_HOME=" + juce::String (dataText),
             "XDG_CONFIG_HOME=" + juce::String (configText), "XDG_STATE_HOME=" + juce::String (stateText), "TMPDIR=" + juce::String (tmpText),
             "OSKEL_VST3_DIR=" + juce::String (vst3Text) };
}

juce::File Sandbox::makeBundle (const juce::String& productName, const juce::String& marker) const
{
    auto bundle = vst3.getChildFile (productName + ".vst3");
    // create() also makes the missing parent folders, the VST3 folder among them. The marker is
    // both name and content: by default Contents/old holds "old".
    bundle.getChildFile ("Contents/" + marker).create();
    bundle.getChildFile ("Contents/" + marker).replaceWithText (marker);
    return bundle;
}
// With contents, a file "a.txt" holding "hi" is listed as "a.txt hi"; a folder gives its path
// alone.
static juce::StringArray listTree (const juce::File& folder, bool withContents)
{
    juce::StringArray paths;
    for (auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no))
        paths.add (f.getRelativePathFrom (folder)
                   + (withContents && f.existsAsFile() ? " " + f.loadFileAsString() : juce::String()));
    // Folders are read in no fixed order; a case-sensitive sort makes two lists comparable.
    paths.sort (false);
    return paths;
}

juce::StringArray treeOf (const juce::File& folder) { return listTree (folder, false); }

juce::StringArray treeWithContentsOf (const juce::File& folder) { return listTree (folder, true); }
} // namespace testsupport
