#include <gtest/gtest.h>

#include "support/TestSupport.h"
#include "ui/style/Look.h"

namespace
{
// A real menu window on the desktop, as the account menu opens; needs a
// display (a virtual one is enough).
struct StyleMenu : ::testing::Test
{
    void SetUp() override
    {
        if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
            GTEST_SKIP() << "no display";
        juce::LookAndFeel::setDefaultLookAndFeel (&look);
    }

    void TearDown() override { juce::LookAndFeel::setDefaultLookAndFeel (nullptr); }

    Look look;
};

TEST_F (StyleMenu, LaysOutTallItemsAThinSeparatorAndABorderInARoundedPanel)
{
    auto& desktop = juce::Desktop::getInstance();
    const auto windowsBefore = desktop.getNumComponents();

    juce::PopupMenu menu;
    menu.addItem (1, "My account");
    menu.addSeparator();
    menu.addItem (2, "Log out");
    menu.showMenuAsync (juce::PopupMenu::Options()
                            .withTargetScreenArea ({ 100, 300, 208, 60 })
                            .withMinimumWidth (208)
                            .withStandardItemHeight (36)
                            .withPreferredPopupDirection (juce::PopupMenu::Options::PopupDirection::upwards));

    ASSERT_EQ (desktop.getNumComponents(), windowsBefore + 1);
    auto* window = desktop.getComponent (desktop.getNumComponents() - 1);
    ASSERT_EQ (window->getNumChildComponents(), 3);

    const auto first = window->getChildComponent (0)->getBounds();
    const auto separator = window->getChildComponent (1)->getBounds();
    const auto second = window->getChildComponent (2)->getBounds();
    EXPECT_EQ (first, juce::Rectangle<int> (0, 6, 208, 36));
    EXPECT_EQ (separator, juce::Rectangle<int> (0, 42, 208, 9));
    EXPECT_EQ (second, juce::Rectangle<int> (0, 51, 208, 36));
    EXPECT_EQ (window->getHeight(), 6 + 36 + 9 + 36 + 6);

    // A desktop that can show translucent windows gets a see-through menu
    // window (its background colour is not opaque); without a compositor the
    // framework makes it opaque, so ask for the translucent case here.
    window->setOpaque (false);
    const auto shot = window->createComponentSnapshot (window->getLocalBounds(), true, 1.0f);
    const auto w = shot.getWidth(), h = shot.getHeight();
    for (auto corner : { juce::Point<int> (0, 0), { w - 1, 0 }, { 0, h - 1 }, { w - 1, h - 1 } })
        EXPECT_EQ (shot.getPixelAt (corner.x, corner.y).getAlpha(), 0) << corner.toString();
    EXPECT_EQ (shot.getPixelAt (w / 2, 3), juce::Colour (0xff1a1b1f));
    EXPECT_EQ (shot.getPixelAt (w / 2, 46), juce::Colour (0xff2a2d32));
    EXPECT_EQ (shot.getPixelAt (9, 46), juce::Colour (0xff1a1b1f));

    juce::PopupMenu::dismissAllActiveMenus();
    EXPECT_TRUE (testsupport::pumpUntil ([&] { return desktop.getNumComponents() == windowsBefore; }, 2000));
}
} // namespace
