#include <cstdlib>
#include <gtest/gtest.h>

#include "support/TestSupport.h"
#include "support/VirtualDisplay.h"
#include "ui/style/Look.h"

namespace
{
// Marks the child process that runs a test again on a virtual display.
const char* const onVirtualDisplay = "RUZAVIZ_TEST_ON_VIRTUAL_DISPLAY";

// The framework sizes a menu against the display it opens on, so this needs
// one (any X server will do). The menu is given a parent component rather
// than a window of its own: a desktop window on an X server without a window
// manager makes the framework fail on missing window-manager atoms.
struct StyleMenu : ::testing::Test
{
    void SetUp() override { juce::LookAndFeel::setDefaultLookAndFeel (&look); }
    void TearDown() override { juce::LookAndFeel::setDefaultLookAndFeel (nullptr); }

    static bool hasDisplay() { return ! juce::Desktop::getInstance().getDisplays().displays.isEmpty(); }

    /** Without a display here (as on CI), the test runs again in a child process on
        an Xvfb of its own, and the child's result is this test's. */
    static void runOnAVirtualDisplay (const juce::String& testName)
    {
        ASSERT_EQ (std::getenv (onVirtualDisplay), nullptr) << "the virtual display gave the child no display either";
        if (! testsupport::VirtualDisplay::toolsInstalled())
            GTEST_SKIP() << "no display, and Xvfb is not installed (scripts/install-deps installs it)";
        testsupport::VirtualDisplay display;
        ASSERT_TRUE (display.isRunning()) << "no free display number for Xvfb";
        auto environment = display.environment();
        environment.add (juce::String (onVirtualDisplay) + "=1");
        auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
        auto child = testsupport::runProcess ({ self.getFullPathName(), "--gtest_filter=" + testName }, environment, 60000);
        EXPECT_TRUE (child.finished && child.exitCode == 0) << child.out << child.err;
        EXPECT_NE (child.out.find ("[  PASSED  ] 1 test"), std::string::npos) << child.out;
    }

    Look look;
};

TEST_F (StyleMenu, LaysOutTallItemsAThinSeparatorAndABorder)
{
    if (! hasDisplay())
    {
        runOnAVirtualDisplay ("StyleMenu.LaysOutTallItemsAThinSeparatorAndABorder");
        return;
    }

    juce::Component parent;
    parent.setBounds (0, 0, 600, 400);

    juce::PopupMenu menu;
    menu.addItem (1, "My account");
    menu.addSeparator();
    menu.addItem (2, "Log out");
    menu.showMenuAsync (juce::PopupMenu::Options()
                            .withParentComponent (&parent)
                            .withTargetScreenArea ({ 100, 300, 208, 60 })
                            .withMinimumWidth (208)
                            .withStandardItemHeight (36)
                            .withPreferredPopupDirection (juce::PopupMenu::Options::PopupDirection::upwards));

    ASSERT_EQ (parent.getNumChildComponents(), 1);
    auto* window = parent.getChildComponent (0);
    ASSERT_EQ (window->getNumChildComponents(), 3);

    EXPECT_EQ (window->getChildComponent (0)->getBounds(), juce::Rectangle<int> (0, 6, 208, 36));
    EXPECT_EQ (window->getChildComponent (1)->getBounds(), juce::Rectangle<int> (0, 42, 208, 9));
    EXPECT_EQ (window->getChildComponent (2)->getBounds(), juce::Rectangle<int> (0, 51, 208, 36));
    EXPECT_EQ (window->getBounds().getHeight(), 6 + 36 + 9 + 36 + 6);

    // Inside the border: the panel body, and the separator line across it.
    const auto shot = window->createComponentSnapshot (window->getLocalBounds(), true, 1.0f);
    EXPECT_EQ (shot.getPixelAt (150, 24), juce::Colour (0xff1a1b1f));
    EXPECT_EQ (shot.getPixelAt (104, 46), juce::Colour (0xff2a2d32));
    EXPECT_EQ (shot.getPixelAt (104, 45), juce::Colour (0xff1a1b1f));
    EXPECT_EQ (shot.getPixelAt (9, 46), juce::Colour (0xff1a1b1f));

    juce::PopupMenu::dismissAllActiveMenus();
    EXPECT_TRUE (testsupport::pumpUntil ([&]
                                         { return parent.getNumChildComponents() == 0; },
                                         2000));
}
} // namespace
