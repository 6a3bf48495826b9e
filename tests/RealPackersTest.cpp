#include <gtest/gtest.h>

#include "install/PackagePlacement.h"
#include "install/StreamedUnpack.h"
#include "platform/FileModes.h"
#include "support/RealPlugin.h"
#include "support/Sandbox.h"

#include <sys/stat.h>
#include <vector>

using namespace testsupport;

// Packages made by the tools a maker really uses, installed as they come.
namespace
{
struct Packer
{
    const char* label;
    // PACKAGE stands for the package's path; run in the source folder. Plain strings: the
    // table outlives the framework's leak detector.
    std::vector<const char*> command;
    bool streamed = false; // the package is what the command writes to standard output
    bool keepsModes = true;
    const char* refusal = nullptr; // the message, when the package must be refused
    const char* mustContain = nullptr;
    const char* fallback = ""; // why the stream hands our bundle to the unpacking of the file; "": it streams
};

// Takes the package path as argument 1 and the method as argument 2; a word other than 'deflated'
// means stored. Folders are written as entries of their own beside the files.
const char* const pythonZip = "import sys, zipfile, os\n"
                              "method = zipfile.ZIP_DEFLATED if sys.argv[2] == 'deflated' else zipfile.ZIP_STORED\n"
                              "with zipfile.ZipFile(sys.argv[1], 'w', method) as z:\n"
                              "    for folder, subs, files in os.walk('KV-Dust.vst3'):\n"
                              "        z.write(folder)\n"
                              "        for f in files: z.write(os.path.join(folder, f))\n";

/** A bundle with a program, data that deflates and data that does not, in subfolders. */
void makeSource (const juce::File& folder)
{
    auto contents = folder.getChildFile ("KV-Dust.vst3/Contents");
    auto so = contents.getChildFile ("x86_64-linux/KV-Dust.so");
    so.getParentDirectory().createDirectory();
    juce::MemoryBlock noise (200000);
    // A fixed seed gives the same 200000 bytes in each run, and random bits leave a deflating
    // packer nothing to shorten.
    juce::Random (15).fillBitsRandomly (noise.getData(), noise.getSize());
    so.replaceWithData (noise.getData(), noise.getSize());
    ::chmod (so.getFullPathName().toRawUTF8(), 0755);
    contents.getChildFile ("Resources/presets.txt").create();
    contents.getChildFile ("Resources/presets.txt").replaceWithText (juce::String::repeatedString ("preset = 1\n", 5000));
    contents.getChildFile ("Resources/empty").create();
}

class RealPacker : public ::testing::TestWithParam<Packer>
{
};
} // namespace

TEST_P (RealPacker, PackageInstallsTheBundleExactlyAsPacked)
{
    const auto& packer = GetParam();
    // Our bundle and the real one, each from the file and as it streams.
    for (int run = 0; run < 4; ++run)
    {
        const bool realPlugin = run >= 2, streamedPath = run % 2 == 1;
        SCOPED_TRACE (realPlugin ? "a third-party plug-in" : "a bundle of our own");
        SCOPED_TRACE (streamedPath ? "as it streams" : "from the file");
        Sandbox s;
        auto source = s.temp.file ("src");
        if (! realPlugin)
        {
            makeSource (source);
        }
        else if (! copyRealPlugin (source, "KV-Dust"))
        {
            std::printf ("no third-party plug-in under the build folder (scripts/install-deps fetches it); packed our own only\n");
            continue;
        }
        auto package = s.temp.file ("package.zip");

        juce::StringArray command;
        for (auto* part : packer.command)
            command.add (juce::String (part) == "PACKAGE" ? package.getFullPathName() : juce::String (part));
        if (! juce::File (command[0]).existsAsFile())
            GTEST_SKIP() << command[0] << " is missing (scripts/install-deps installs it)";
        auto made = runProcess (command, {}, 60000, source);
        ASSERT_EQ (made.exitCode, 0) << made.err;
        if (packer.streamed)
            package.replaceWithData (made.out.data(), made.out.size());
        if (packer.mustContain != nullptr)
        {
            juce::MemoryBlock bytes;
            package.loadFileAsData (bytes);
            const std::string text (static_cast<const char*> (bytes.getData()), bytes.getSize());
            ASSERT_NE (text.find (packer.mustContain), std::string::npos) << "the packer did not write the form this case is about";
        }

        s.makeBundle ("KV-Dust", "old");
        juce::String error, why;
        const auto product = *products::findProductByName ("KV-Dust");
        const bool ok = streamedPath ? install::installPackageStreamed (package, product, error, {}, install::installLockTimeoutMs, &why)
                                     : install::installPackage (package, product, error);
        // What a packer stores rather than deflates depends on the files: the real
        // plug-in's all deflate, and may stream where our noise does not.
        if (streamedPath)
        {
            EXPECT_TRUE (why == juce::String (packer.fallback) || (realPlugin && why.isEmpty())) << "unpacked from the file: " << why;
        }
        auto bundle = s.vst3.getChildFile ("KV-Dust.vst3");
        if (packer.refusal != nullptr)
        {
            EXPECT_FALSE (ok);
            EXPECT_EQ (error, packer.refusal);
            EXPECT_EQ (treeOf (bundle), juce::StringArray ({ "Contents", "Contents/old" }));
            continue;
        }
        ASSERT_TRUE (ok) << error;
        EXPECT_EQ (treeWithContentsOf (bundle), treeWithContentsOf (source.getChildFile ("KV-Dust.vst3")));
        juce::MemoryBlock placed, original;
        bundle.getChildFile ("Contents/x86_64-linux/KV-Dust.so").loadFileAsData (placed);
        source.getChildFile ("KV-Dust.vst3/Contents/x86_64-linux/KV-Dust.so").loadFileAsData (original);
        EXPECT_GT (original.getSize(), 0u);
        EXPECT_TRUE (placed == original);
        if (packer.keepsModes && ! realPlugin)
        {
            EXPECT_EQ (platform::permissionBits (bundle.getChildFile ("Contents/x86_64-linux/KV-Dust.so")), 0755);
        }
        if (realPlugin)
        {
            // What a host does with it: finds the plug-in, makes an instance, processes audio.
            std::string report;
            EXPECT_TRUE (hostProcessesAudio (bundle, report)) << report;
        }
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P (Packers, RealPacker, ::testing::Values (
    Packer { "zipToAFile", { "/usr/bin/zip", "-q", "-r", "-y", "PACKAGE", "KV-Dust.vst3" } },
    // What does not deflate it stores, with the size after the data: unpacked from the file.
    Packer { "zipStreamed", { "/usr/bin/zip", "-q", "-r", "-", "KV-Dust.vst3" }, true, true, nullptr, nullptr,
             "a stored entry whose size only its data descriptor gives" },
    Packer { "zip64", { "/usr/bin/zip", "-q", "-r", "-fz", "PACKAGE", "KV-Dust.vst3" }, false, true, nullptr, "PK\x06\x06" },
    Packer { "pythonDeflated", { "/usr/bin/python3", "-c", pythonZip, "PACKAGE", "deflated" } },
    Packer { "pythonStored", { "/usr/bin/python3", "-c", pythonZip, "PACKAGE", "stored" } },
    Packer { "bsdtar", { "/usr/bin/bsdtar", "--format", "zip", "-cf", "PACKAGE", "KV-Dust.vst3" } },
    Packer { "sevenZip", { "/usr/bin/7z", "a", "-tzip", "-bd", "PACKAGE", "KV-Dust.vst3" }, false, false },
    Packer { "zipEncrypted", { "/usr/bin/zip", "-q", "-r", "-P", "secret", "PACKAGE", "KV-Dust.vst3" }, false, true,
             "Couldn't unpack the installer.", nullptr, "an encrypted entry" },
    Packer { "sevenZipEncrypted", { "/usr/bin/7z", "a", "-tzip", "-bd", "-psecret", "PACKAGE", "KV-Dust.vst3" }, false, true,
             "Couldn't unpack the installer.", nullptr, "an encrypted entry" }),
    [] (const auto& param) { return std::string (param.param.label); });
// clang-format on
