/*
 * Runs install::removePlugin against a sandboxed VST3 folder and registry file, then reads both
 * back to see that they still agree. Each test plants its own bundles and registry text, removes
 * the first product of the table and compares the outcome, down to the wording of the error. A
 * failed removal has to leave the registry member in place, so that a second try can finish the
 * work.
 */
#include <gtest/gtest.h>

#include "install/PluginRemoval.h"
#include "products/InstalledRegistry.h"
#include "support/Sandbox.h"
#include "support/Unremovable.h"

using namespace testsupport;

namespace
{
// The tests plant files and members under the literal names KV-Dust and kv-dust, so the table's
// first row has to be that product.
const products::Product& dust() { return products::productTable()[0]; }
} // namespace

TEST (RemovePlugin, DeletesTheBundleAndOnlyItsRegistryMember)
{
    Sandbox s;
    auto bundle = s.makeBundle ("KV-Dust");
    s.makeBundle ("KV-Glue");
    s.registry.replaceWithText (R"({"kv-dust": "1.0", "kv-glue": "2.0"})");

    juce::String error;
    EXPECT_TRUE (install::removePlugin (dust(), error));
    EXPECT_TRUE (error.isEmpty());
    EXPECT_FALSE (bundle.exists());
    EXPECT_TRUE (s.vst3.getChildFile ("KV-Glue.vst3").isDirectory());
    // Compared as text, so the layout of the rewritten JSON counts as well as its members.
    EXPECT_EQ (s.registry.loadFileAsString(), R"({"kv-glue": "2.0"})");
    EXPECT_EQ (products::installedVersion ("kv-dust"), "");
}

TEST (RemovePlugin, SucceedsWithoutABundleFolderAndDropsAStaleMember)
{
    for (bool plainFile : { false, true })
    {
        Sandbox s;
        auto path = s.vst3.getChildFile ("KV-Dust.vst3");
        if (plainFile)
            path.create();
        s.registry.replaceWithText (R"({"kv-dust": "1.0"})");

        juce::String error;
        EXPECT_TRUE (install::removePlugin (dust(), error)) << "plain file: " << plainFile;
        EXPECT_EQ (s.registry.loadFileAsString(), "{}");
        EXPECT_EQ (path.existsAsFile(), plainFile) << "a plain file is no bundle and is left alone";
    }
}

TEST (RemovePlugin, RemovesALinkedBundleWithoutTouchingWhatItPointsTo)
{
    Sandbox s;
    auto elsewhere = s.temp.file ("elsewhere/KV-Dust.vst3");
    elsewhere.getChildFile ("Contents/keep").create();
    s.vst3.createDirectory();
    ASSERT_TRUE (elsewhere.createSymbolicLink (s.vst3.getChildFile ("KV-Dust.vst3"), false));

    juce::String error;
    EXPECT_TRUE (install::removePlugin (dust(), error));
    // isDirectory follows links and the target still exists, so false here means that the link
    // itself is gone.
    EXPECT_FALSE (s.vst3.getChildFile ("KV-Dust.vst3").isDirectory());
    EXPECT_TRUE (elsewhere.getChildFile ("Contents/keep").exists());
}

TEST (RemovePlugin, ReportsABundleInUseAndKeepsItsMember)
{
    Sandbox s;
    auto bundle = s.makeBundle ("KV-Dust", "held");
    s.makeBundle ("KV-Dust", "loose");
    const juce::String registry = R"({"kv-dust": "1.0"})";
    s.registry.replaceWithText (registry);

    juce::String error;
    {
        // The hold has to end with this block: the second removal below expects the same bundle to
        // go.
        Unremovable held (bundle.getChildFile ("Contents/held"));
        if (! held.active)
            GTEST_SKIP() << held.reason;
        EXPECT_FALSE (install::removePlugin (dust(), error));
        // On Linux a host holding a bundle never keeps it from going: what does is said.
        const auto heldFile = bundle.getChildFile ("Contents/held");
        // For root the message names the held file, for other users the folder around it, since
        // deleting a file takes write access to its folder.
        EXPECT_EQ (error, "Close your DAW and try again (the plug-in is in use). "
                              + (runningAsRoot() ? heldFile.getFullPathName() + " is marked as unchangeable (immutable), so nobody can delete it."
                                                 : heldFile.getParentDirectory().getFullPathName() + " is read-only for you."));
        EXPECT_EQ (s.registry.loadFileAsString(), registry);
        EXPECT_TRUE (bundle.getChildFile ("Contents/held").exists());
        EXPECT_EQ (products::installedVersion ("kv-dust"), "1.0");
    }

    // Closing the host and removing again finishes the job.
    error = {};
    EXPECT_TRUE (install::removePlugin (dust(), error)) << error;
    EXPECT_FALSE (bundle.exists());
}
