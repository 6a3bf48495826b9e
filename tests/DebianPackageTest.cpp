/*
 * Builds the Debian package with CPack into a temporary folder, then checks it from the outside in
 * three stages: its control fields, the tree of files it unpacks to, and the unpacked program
 * itself. Each stage works on what the one before it left, so the build, the package file and the
 * unpacking are asserted, while the findings are merely expected. The package is unpacked rather
 * than installed, and the program runs from that tree.
 */
#include <gtest/gtest.h>

#include "support/BuildPaths.h"
#include "support/Sandbox.h"

using namespace testsupport;

// The .deb as `make dist` makes it, by CPack from the build's install rules, read back
// with Debian's own tool.
TEST (DebianPackage, HoldsTheProgramItsMenuEntryAndIconUnderUsrAndNamesItsLibraries)
{
    TempFolder temp;
    const auto version = sourceDir().getChildFile ("VERSION").loadFileAsString().trim();
    auto made = runProcess ({ testsupport::build::cpack, "--config", juce::File (testsupport::build::buildDir).getChildFile ("CPackConfig.cmake").getFullPathName(),
                              "-B", temp.folder.getFullPathName() },
                            {}, 240000);
    ASSERT_EQ (made.exitCode, 0) << made.out << made.err;
    // The name is put together from VERSION, so a version of 1.2.0 has to give
    // ruzaviz_1.2.0_amd64.deb.
    const auto deb = temp.file ("ruzaviz_" + version + "_amd64.deb");
    ASSERT_TRUE (deb.existsAsFile()) << made.out;

    auto field = [&deb] (const char* name)
    { return juce::String (runProcess ({ "/usr/bin/dpkg-deb", "--field", deb.getFullPathName(), name }).out).trim(); };
    EXPECT_EQ (field ("Package"), "ruzaviz");
    EXPECT_EQ (field ("Version"), version);
    EXPECT_TRUE (field ("Depends").contains ("libcurl4")) << field ("Depends");

    const auto root = temp.file ("root");
    ASSERT_EQ (runProcess ({ "/usr/bin/dpkg-deb", "--extract", deb.getFullPathName(), root.getFullPathName() }).exitCode, 0);
    // Comparing the whole tree as one string makes an extra file fail as surely as a missing one.
    EXPECT_EQ (treeOf (root).joinIntoString ("|"),
               "usr|usr/bin|usr/bin/ruzaviz|usr/bin/ruzaviz-vst3-probe|usr/share|usr/share/applications|usr/share/applications/ruzaviz.desktop|"
               "usr/share/icons|usr/share/icons/hicolor|usr/share/icons/hicolor/256x256|"
               "usr/share/icons/hicolor/256x256/apps|usr/share/icons/hicolor/256x256/apps/ruzaviz.png");
    // No display can be opened under this name, so the version has to be printed without a window.
    auto said = runProcess ({ root.getFullPathName() + "/usr/bin/ruzaviz", "--version" }, { "DISPLAY=:no-display" });
    EXPECT_EQ (juce::String (said.out).trim(), version);

    // The packaged program finds its load check's probe beside it.
    const auto module = temp.file ("VST3/KV-Dust.vst3/Contents/x86_64-linux/KV-Dust.so");
    ASSERT_TRUE (module.getParentDirectory().createDirectory());
    ASSERT_TRUE (juce::File (testsupport::build::sampleModule).copyFileTo (module));
    auto checked = runProcess ({ root.getFullPathName() + "/usr/bin/ruzaviz", "--check", "KV-Dust" },
                               { "OSKEL_VST3_DIR=" + temp.file ("VST3").getFullPathName() });
    EXPECT_EQ (checked.out, "OK OSKEL Sample (Audio Module Class, Fx)\n") << checked.err;
}
