/*
 * Prepares a real VST3 bundle under a chosen name and judges a bundle by running it in a separate
 * host process, so a crashing plug-in fails the check without ending the test.
 */
#include "support/RealPlugin.h"
#include "support/BuildPaths.h"

namespace testsupport
{
bool copyRealPlugin (const juce::File& folder, const juce::String& productName)
{
    auto real = sourceDir().getChildFile ("build/third-party/zam-plugins/usr/lib/vst3/ZaMaximX2.vst3");
    auto bundle = folder.getChildFile (productName + ".vst3");
    if (! real.isDirectory() || ! bundle.createDirectory().wasOk() || ! real.copyDirectoryTo (bundle))
        return false;
    // For the name "Foo" the library becomes Foo.vst3/Contents/x86_64-linux/Foo.so.
    auto libraries = bundle.getChildFile ("Contents/x86_64-linux");
    return libraries.getChildFile ("ZaMaximX2.so").moveFileTo (libraries.getChildFile (productName + ".so"));
}

bool hostProcessesAudio (const juce::File& bundle, std::string& report)
{
    // Leaks of the plug-in itself are not ours to judge in the sanitizer build.
    auto hosted = runProcess ({ testsupport::build::vst3Host, bundle.getFullPathName() }, { "ASAN_OPTIONS=detect_leaks=0" }, 60000);
    // Filled before the verdict, so a failure can be explained too. A host killed after 60 seconds
    // has exit code -1 and counts as failed.
    report = hosted.out + hosted.err;
    return hosted.exitCode == 0 && hosted.out.find ("output finite") != std::string::npos;
}
} // namespace testsupport
