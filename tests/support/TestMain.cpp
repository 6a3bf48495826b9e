#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <string>
#include <unistd.h>

namespace
{
// The framework is initialised once for the whole binary: the message manager,
// the desktop and the fonts live from the first test to the last.
struct JuceEnvironment : ::testing::Environment
{
    void SetUp() override { juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { juce.reset(); }

    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
};

// A home of the process's own, for the tests that set up no sandbox of their own (the
// updater's and the network client's, say): whatever they write, the support log among
// it, lands there and not in the real home. Made at once under a name of its own, since
// test processes run side by side.
struct PrivateHome
{
    PrivateHome()
    {
        const char* tmp = std::getenv ("TMPDIR");
        std::string pattern = std::string (tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/ruzaviz-tests-XXXXXX";
        if (::mkdtemp (pattern.data()) == nullptr)
        {
            std::perror ("tests: cannot make a private home");
            std::exit (1);
        }
        root = juce::File (pattern);
        const auto home = root.getChildFile ("home");
        home.createDirectory();
        set ("HOME", home);
        set ("XDG_CONFIG_HOME", home.getChildFile (".config"));
        set ("XDG_DATA_HOME", home.getChildFile (".local/share"));
        set ("XDG_STATE_HOME", home.getChildFile (".local/state"));
        set ("XDG_CACHE_HOME", home.getChildFile (".cache"));
    }

    ~PrivateHome() { root.deleteRecursively(); }

    static void set (const char* name, const juce::File& folder) { ::setenv (name, folder.getFullPathName().toRawUTF8(), 1); }

    juce::File root;
};
} // namespace

int main (int argc, char** argv)
{
    // Without DISPLAY the framework tries ":0", which on a test machine is often the
    // virtual display another test started for itself and ends at any moment, taking
    // this process down with it. Unset means no display, for these tests and the
    // programs they start.
    const char* display = std::getenv ("DISPLAY");
    if (display == nullptr || *display == 0)
        ::setenv ("DISPLAY", ":no-display", 1);

    const PrivateHome home;

    ::testing::InitGoogleTest (&argc, argv);
    ::testing::AddGlobalTestEnvironment (new JuceEnvironment());
    return RUN_ALL_TESTS();
}
