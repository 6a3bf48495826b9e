#include <cstdlib>
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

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

    ::testing::InitGoogleTest (&argc, argv);
    ::testing::AddGlobalTestEnvironment (new JuceEnvironment());
    return RUN_ALL_TESTS();
}
