/*
 * Paints the custom button off-screen and compares single pixels and ink rectangles with expected
 * colours and positions. A fixture installs a look as the framework default, because text is drawn
 * and measured through it. Painting tests build a button, set its icon, detail or toggle state,
 * and only then render it, passing hover and press straight to the paint call instead of
 * simulating a mouse. Parameterised suites run one test body over a table of states. The
 * accessibility and cursor tests at the end paint nothing and install no look.
 */
#include <gtest/gtest.h>

#include "support/Pixels.h"
#include "support/TestSupport.h"
#include "ui/style/Btn.h"
#include "ui/style/Look.h"

using testsupport::colourDistance;
using testsupport::inkBounds;
using testsupport::mostOpaquePixel;
using testsupport::nearestPixel;

namespace
{
// Text colours shared by the tests: light is for the account name, the initial and the selection
// bar, muted for the caption, the chevron and idle nav content.
const juce::Colour light (0xffeceae6), muted (0xff8f959d);

// GoogleTest builds a new fixture for each test, so the look is installed before the body runs and
// removed after it.
struct BtnPaint : ::testing::Test
{
    BtnPaint() { juce::LookAndFeel::setDefaultLookAndFeel (&look); }
    // The framework holds only a pointer to the look. This body runs before the member is
    // destroyed, so the default is cleared while the look still exists.
    ~BtnPaint() override { juce::LookAndFeel::setDefaultLookAndFeel (nullptr); }

    // The image has the button's own size, so pixel coordinates in the tests are button
    // coordinates. Set the size, enabled state and toggle state first, as they are read from the
    // button and not passed in.
    static juce::Image paint (Btn& b, bool highlighted = false, bool down = false)
    {
        return testsupport::renderToImage (b.getWidth(), b.getHeight(),
                                           [&] (juce::Graphics& g)
                                           { b.paintButton (g, highlighted, down); });
    }

    // The style is a plain int so that a test can pass a number without a named style, such as 9.
    // The button starts without a parent, so its enabled state depends on its own flag alone.
    static std::unique_ptr<Btn> make (int style, const juce::String& text, int w, int h, bool enabled = true)
    {
        auto b = std::make_unique<Btn> (style);
        b->setButtonText (text);
        b->setSize (w, h);
        b->setEnabled (enabled);
        return b;
    }

    Look look;
};

::testing::AssertionResult near (juce::Colour actual, juce::Colour expected, int tolerance = 2)
{
    // The limit is inclusive: by default a distance of exactly 2 still passes, which leaves room
    // for rounding when colours are blended.
    if (colourDistance (actual, expected) <= tolerance)
        return ::testing::AssertionSuccess();
    // Returning a result object instead of a bool lets EXPECT_TRUE print both colours with their
    // alpha.
    return ::testing::AssertionFailure() << actual.toDisplayString (true) << " is not "
                                         << expected.toDisplayString (true);
}

//==============================================================================
struct PillCase
{
    int style;
    bool enabled, highlighted, down;
    // Left at 0 for styles without a pill, where the test looks for an absence of ink and never
    // reads this value.
    juce::uint32 body; // at a pixel of the pill away from the text: fill or border
    // Includes alpha. A disabled primary button keeps opaque text and fades only its fill, while
    // the other styles fade the text itself to 0x66, which is 102 of 255 or 40%.
    juce::uint32 text; // the text at full coverage
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// parameter type. Without it, a failing case would be listed as raw bytes.
void PrintTo (const PillCase& c, std::ostream* os)
{
    *os << "style " << c.style << (c.enabled ? "" : " disabled") << (c.highlighted ? " highlighted" : "")
        << (c.down ? " down" : "");
}

// Joins the fixture that installs the look with GetParam, so each table row runs with a fresh
// look.
struct BtnPills : BtnPaint, ::testing::WithParamInterface<PillCase>
{
};

TEST_P (BtnPills, FillsOrOutlinesThePillAndColoursTheTextByState)
{
    const auto& c = GetParam();
    // The positions below depend on this size: 120 by 40 puts the centre at (60, 20) and the last
    // row at 39.
    auto b = make (c.style, "Install", 120, 40, c.enabled);
    const auto image = paint (*b, c.highlighted, c.down);

    // Pill corners stay clear; (12, 20) lies inside the fill, (60, 0) on the outline.
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (119, 39).getAlpha(), 0);
    if (c.style == Btn::primary)
        EXPECT_TRUE (near (image.getPixelAt (12, 20), juce::Colour (c.body)));
    else if (c.style == Btn::outline)
    {
        EXPECT_TRUE (near (image.getPixelAt (60, 0), juce::Colour (c.body)));
        // The bottom edge may be up to 24 away from the border colour, where the top edge is held
        // to 2.
        EXPECT_TRUE (near (image.getPixelAt (60, 39), juce::Colour (c.body), 24));
        // The inside stays fully transparent in the hovered rows too, so hovering changes the
        // border but adds no fill.
        EXPECT_EQ (image.getPixelAt (12, 20).getAlpha(), 0);
    }
    else
        EXPECT_TRUE (inkBounds (image, { 0, 0, 30, 40 }).isEmpty());

    // Centred text: its ink is centred on the button within a pixel.
    const juce::Rectangle<int> textArea (25, 8, 70, 24);
    // For a primary pill the background is sampled from the image, so the text is told apart from
    // the fill really painted. The other styles have transparency behind the text.
    const auto background = c.style == Btn::primary ? image.getPixelAt (12, 20) : juce::Colour();
    const auto ink = inkBounds (image, textArea, background);
    // Stops here when no text was drawn, since the centre of an empty rectangle would say nothing.
    ASSERT_FALSE (ink.isEmpty());
    EXPECT_NEAR (ink.getCentreX(), 60, 1);
    // Vertically 2 pixels are allowed, because "Install" has ascenders but no descenders and its
    // ink need not sit evenly about the line.
    EXPECT_NEAR (ink.getCentreY(), 20, 2);

    // On an opaque fill the most opaque pixel could be background, so the primary case searches by
    // colour. Over transparency the most opaque pixel is the one best covered by a letter and
    // shows the text colour undiluted.
    const auto core = c.style == Btn::primary ? nearestPixel (image, ink, juce::Colour (0xff111113))
                                              : mostOpaquePixel (image, ink);
    EXPECT_TRUE (near (core, juce::Colour (c.text)));
}

// Rows give style, enabled, highlighted, down, body and text. A disabled primary pill still
// darkens when pressed, from 0x66ffffff to 0x66d9d9d9. The last row shows that the unknown style 9
// is painted like plain.
INSTANTIATE_TEST_SUITE_P (
    States, BtnPills,
    ::testing::Values (PillCase { Btn::primary, true, false, false, 0xffffffff, 0xff111113 },
                       PillCase { Btn::primary, true, true, false, 0xfff2f2f2, 0xff111113 },
                       PillCase { Btn::primary, true, true, true, 0xffd9d9d9, 0xff111113 },
                       PillCase { Btn::primary, false, false, false, 0x66ffffff, 0xff111113 },
                       PillCase { Btn::primary, false, true, true, 0x66d9d9d9, 0xff111113 },
                       PillCase { Btn::outline, true, false, false, 0xff33363c, 0xffeceae6 },
                       PillCase { Btn::outline, true, true, false, 0xff4a4e56, 0xffeceae6 },
                       PillCase { Btn::outline, false, false, false, 0xff33363c, 0x66eceae6 },
                       PillCase { Btn::outline, false, true, false, 0xff4a4e56, 0x66eceae6 },
                       PillCase { Btn::plain, true, false, false, 0, 0xff8f959d },
                       PillCase { Btn::plain, true, true, false, 0, 0xffeceae6 },
                       PillCase { Btn::plain, false, false, false, 0, 0x668f959d },
                       PillCase { Btn::plain, false, true, true, 0, 0x66eceae6 },
                       PillCase { 9, true, true, false, 0, 0xffeceae6 }));

TEST_F (BtnPaint, DisabledByAParentDimsLikeDisabledItself)
{
    juce::Component parent;
    auto b = make (Btn::primary, "Install", 120, 40);
    parent.addAndMakeVisible (*b);
    // A JUCE component counts as disabled when an ancestor is, even though its own flag is still
    // set. The fill must therefore match the disabled primary row of the table above.
    parent.setEnabled (false);
    EXPECT_TRUE (near (paint (*b).getPixelAt (12, 20), juce::Colour (0x66ffffff)));
}

TEST_F (BtnPaint, CutsTooWideTextWithAnEllipsis)
{
    for (auto style : { Btn::plain, Btn::nav })
    {
        auto b = make (style, "Install everything you own", 90, 40);
        const auto image = paint (*b);
        // The nav band starts at x 48, past the icon, and runs to the right edge (48 + 42 = 90).
        // Otherwise the icon would count as text ink.
        const auto textBand = style == Btn::plain ? juce::Rectangle<int> (0, 0, 90, 40) : juce::Rectangle<int> (48, 0, 42, 40);
        const juce::Colour background;
        const auto ink = inkBounds (image, textBand, background);
        ASSERT_FALSE (ink.isEmpty());
        // The text must use the space up to the last ten pixels of the 90, so cutting it far too
        // early fails as well.
        EXPECT_GT (ink.getRight(), 80) << style;

        // The last ink is the dots on the baseline, not the top of a letter.
        const auto tail = inkBounds (image, { ink.getRight() - 3, textBand.getY(), 3, textBand.getHeight() }, background);
        // Example: with ink from y 10 and 16 high, the top of the last three columns must lie
        // below y 18. A tall letter cut off at the edge would start higher up.
        EXPECT_GT (tail.getY(), ink.getY() + ink.getHeight() / 2) << style;
    }
}

//==============================================================================
TEST_F (BtnPaint, AccountCardPlacesAvatarNameCaptionAndChevron)
{
    auto b = make (Btn::account, "kim.park@example.com", 208, 60);
    b->detail = "Logged in";

    // Hovering may change only the card colour; the avatar colour and every position below are the
    // same in both passes.
    for (auto highlighted : { false, true })
    {
        const auto image = paint (*b, highlighted);
        const juce::Colour card (highlighted ? 0xff1d1f23 : 0xff161719);
        const juce::Colour avatar (0xff2c2f35);

        EXPECT_TRUE (near (image.getPixelAt (100, 4), card));
        EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);

        // Avatar: 32 across from (12, 13.5); its edges, and the card around it.
        EXPECT_TRUE (near (image.getPixelAt (15, 29), avatar));
        EXPECT_TRUE (near (image.getPixelAt (28, 15), avatar));
        EXPECT_TRUE (near (image.getPixelAt (28, 44), avatar));
        // Two pixels left of the avatar, which starts at x 12.
        EXPECT_TRUE (near (image.getPixelAt (10, 29), card));
        // Inside the avatar's 32-pixel square but about 21 pixels from its centre (28, 29.5). That
        // is beyond a radius of 16, so the card shows through.
        EXPECT_TRUE (near (image.getPixelAt (13, 14), card));
        // Just below the avatar, which ends at y 13.5 + 32 = 45.5.
        EXPECT_TRUE (near (image.getPixelAt (28, 46), card));

        // The initial, in light text, centred in the avatar.
        const auto initial = inkBounds (image, { 13, 15, 30, 29 }, avatar, 24);
        ASSERT_FALSE (initial.isEmpty());
        EXPECT_NEAR (initial.getCentreX(), 28, 1);
        EXPECT_NEAR (initial.getCentreY(), 29, 2);
        EXPECT_TRUE (near (nearestPixel (image, initial, light), light));

        // Name on the bottom line of (54, 0, 128, 32), caption on the top line of (54, 32, 128, 28).
        const auto name = inkBounds (image, { 46, 2, 136, 30 }, card, 24);
        // The name area ends at y 31 and this one starts at 32, so neither line's ink is counted
        // for the other. Both start at x 46, between the avatar's end at 44 and the text at 54, so
        // text placed too far left is noticed.
        const auto caption = inkBounds (image, { 46, 32, 136, 26 }, card, 24);
        ASSERT_FALSE (name.isEmpty());
        ASSERT_FALSE (caption.isEmpty());
        EXPECT_NEAR (name.getX(), 55, 1);
        EXPECT_LE (name.getBottom(), 32);
        EXPECT_GE (name.getBottom(), 28); // the descender of "p" reaches the line
        EXPECT_NEAR (caption.getX(), 55, 1);
        EXPECT_GE (caption.getY(), 32);
        EXPECT_LE (caption.getY(), 36);
        EXPECT_TRUE (near (nearestPixel (image, name, light), light));
        EXPECT_TRUE (near (nearestPixel (image, caption, muted), muted, 12)); // small text: no pixel fully covered

        // Chevron: (185.5, 28), (193.5, 28), (189.5, 33).
        const auto chevron = inkBounds (image, { 182, 20, 18, 20 }, card, 4);
        // The tips at 185.5 and 193.5 half cover columns 185 and 193, which makes nine columns.
        // Rows 28 to 32 make five.
        EXPECT_EQ (chevron, juce::Rectangle<int> (185, 28, 9, 5));
        // Lies inside the triangle, so a fully muted pixel here shows that the shape is filled.
        EXPECT_TRUE (near (image.getPixelAt (189, 29), muted));
        EXPECT_TRUE (near (image.getPixelAt (189, 27), card));
    }
}

TEST_F (BtnPaint, AccountCardIgnoresEnabledAndDownState)
{
    auto b = make (Btn::account, "jane@example.com", 208, 60);
    // Highlighted is true in both renderings because hovering does change the card; only enabled
    // and down may differ.
    const auto normal = paint (*b, true, false);
    b->setEnabled (false);
    const auto disabledDown = paint (*b, true, true);
    // Compares all 208 x 60 = 12480 pixels exactly. ASSERT stops at the first difference instead
    // of reporting thousands.
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 208; ++x)
            ASSERT_EQ (normal.getPixelAt (x, y), disabledDown.getPixelAt (x, y)) << x << "," << y;
}

TEST_F (BtnPaint, AccountInitialIsUpperCaseAndAbsentWithoutText)
{
    // Covers x 20 to 35 and y 21 to 36, around the initial. The rest of the card is left out
    // because the two names differ there.
    const juce::Rectangle<int> avatarInside (20, 21, 16, 16);
    const juce::Colour avatar (0xff2c2f35);

    auto lower = make (Btn::account, "jane@example.com", 208, 60);
    auto upper = make (Btn::account, "J", 208, 60);
    const auto a = paint (*lower), b = paint (*upper);
    for (int y = avatarInside.getY(); y < avatarInside.getBottom(); ++y)
        for (int x = avatarInside.getX(); x < avatarInside.getRight(); ++x)
            ASSERT_EQ (a.getPixelAt (x, y), b.getPixelAt (x, y)) << x << "," << y;

    // Without text there is no first character to draw, but the avatar itself must still be
    // painted, hence the check at its centre.
    auto empty = make (Btn::account, {}, 208, 60);
    const auto c = paint (*empty);
    EXPECT_TRUE (inkBounds (c, avatarInside, avatar, 0).isEmpty());
    EXPECT_TRUE (near (c.getPixelAt (28, 29), avatar));
}

//==============================================================================
struct NavCase
{
    bool selected, highlighted;
    juce::uint32 background; // 0: none
    // May be translucent: the hovered row uses alpha 0xd9, so the test lays this colour over the
    // background before comparing.
    juce::uint32 content;
};

void PrintTo (const NavCase& c, std::ostream* os)
{
    *os << (c.selected ? "selected" : "not selected") << (c.highlighted ? ", highlighted" : "");
}

struct BtnNav : BtnPaint, ::testing::WithParamInterface<NavCase>
{
};

TEST_P (BtnNav, MarksSelectionHoverAndWeight)
{
    const auto& c = GetParam();
    auto b = make (Btn::nav, "All plug-ins", 208, 38);
    // Only the state matters for painting, so no click or change callbacks are sent.
    b->setToggleState (c.selected, juce::dontSendNotification);
    const auto image = paint (*b, c.highlighted);
    // A value of 0 becomes a transparent colour, so the same comparisons also prove that an idle
    // item paints no background.
    const juce::Colour background (c.background);

    EXPECT_TRUE (near (image.getPixelAt (120, 5), background));
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);

    // Selection bar (0, 11, 3, 16) at the left edge.
    if (c.selected)
    {
        EXPECT_TRUE (near (image.getPixelAt (1, 19), light));
        // The bar covers y 11 to 26, so y 9 in the same column must show the background; a bar of
        // full height would fail.
        EXPECT_TRUE (near (image.getPixelAt (1, 9), background));
    }
    else
        EXPECT_TRUE (near (image.getPixelAt (1, 19), background));

    // Icon 0: a filled square (21, 12, 6, 6); the content colour over the background.
    EXPECT_TRUE (near (image.getPixelAt (24, 15), background.overlaidWith (juce::Colour (c.content))));

    // Label from x 48, centred on the line; bold only when selected.
    const auto label = inkBounds (image, { 40, 3, 150, 32 }, background, 24);
    ASSERT_FALSE (label.isEmpty());
    EXPECT_NEAR (label.getX(), 49, 1);
    EXPECT_NEAR (label.getCentreY(), 19, 2);

    // A reference item, neither selected nor hovered. Comparing widths shows the weight: bold
    // letters run wider, and a hovered but unselected item must keep the regular width.
    auto plain = make (Btn::nav, "All plug-ins", 208, 38);
    const auto plainLabel = inkBounds (paint (*plain), { 40, 3, 150, 32 }, {}, 24);
    if (c.selected)
        EXPECT_GT (label.getWidth(), plainLabel.getWidth());
    else
        EXPECT_EQ (label.getWidth(), plainLabel.getWidth());
}

// Hovered content is blended: red is 23 + (236 - 23) x 217 / 255, about 204. The two selected rows
// are identical because hovering adds nothing to a selected item.
INSTANTIATE_TEST_SUITE_P (States, BtnNav,
                          ::testing::Values (NavCase { false, false, 0, 0xff8f959d },
                                             NavCase { false, true, 0xff17181b, 0xd9eceae6 },
                                             NavCase { true, false, 0xff1e2024, 0xffeceae6 },
                                             NavCase { true, true, 0xff1e2024, 0xffeceae6 }));

TEST_F (BtnPaint, NavContentIsNotDimmedWhenDisabled)
{
    // The last argument disables the button. The icon must still be opaque muted, unlike the pill
    // styles, where disabling lowers an alpha to 0x66.
    auto b = make (Btn::nav, "Updates", 208, 38, false);
    EXPECT_TRUE (near (paint (*b).getPixelAt (24, 15), muted));
}

//==============================================================================
struct IconCase
{
    int icon;
    // Stroked points must carry ink and clear points must be empty. The clear ones lie in gaps of
    // the drawing, so a solid blob or another icon fails.
    std::vector<juce::Point<int>> stroked, clear;
};

void PrintTo (const IconCase& c, std::ostream* os) { *os << "icon " << c.icon; }

struct BtnIcons : BtnPaint, ::testing::WithParamInterface<IconCase>
{
};

// On a 38-pixel item the centre line is at y 19.
TEST_P (BtnIcons, DrawsTheIconAroundTheCentreLine)
{
    // With no text the icon is the only ink, so the whole image can be measured.
    auto b = make (Btn::nav, {}, 208, 38);
    b->icon = GetParam().icon;
    const auto image = paint (*b);

    // Muted is opaque, so alpha equals coverage here: above 0x80 means more than half covered,
    // which allows for antialiased edges.
    for (auto p : GetParam().stroked)
        EXPECT_GT (image.getPixelAt (p.x, p.y).getAlpha(), 0x80) << p.toString();
    for (auto p : GetParam().clear)
        EXPECT_EQ (image.getPixelAt (p.x, p.y).getAlpha(), 0) << p.toString();
    EXPECT_TRUE (near (mostOpaquePixel (image, image.getBounds()), muted));

    // Everything lies in the icon's square of x 20..36, y 11..27.
    const auto ink = inkBounds (image, image.getBounds());
    // Pixel columns 19 to 36 and rows 10 to 27, one more on each side than the icon's square, as
    // room for antialiasing.
    EXPECT_TRUE (juce::Rectangle<int> (19, 10, 18, 18).contains (ink)) << ink.toString();
}

INSTANTIATE_TEST_SUITE_P (
    Icons, BtnIcons,
    ::testing::Values (
        // Grid: squares at x 21 and 29, y 12 and 20, 6 across, 2 apart.
        IconCase { 0, { { 23, 14 }, { 32, 14 }, { 23, 23 }, { 32, 23 } }, { { 28, 15 }, { 24, 19 }, { 36, 15 } } },
        // Check circle: ring of radius 7.5 round (28, 19) and the tick inside it.
        IconCase { 1, { { 20, 19 }, { 35, 19 }, { 28, 11 }, { 28, 26 }, { 27, 21 } }, { { 24, 15 }, { 31, 22 } } },
        // Download arrow: shaft at x 28 from y 11.5, base line at y 26.
        IconCase { 2, { { 28, 13 }, { 28, 18 }, { 22, 25 }, { 34, 25 } }, { { 22, 15 }, { 34, 15 }, { 28, 23 } } },
        // Bag: body (21, 15.5, 14, 11), handle arching up to about y 11.4.
        IconCase { 3, { { 21, 21 }, { 34, 21 }, { 28, 26 }, { 28, 11 } }, { { 28, 21 }, { 28, 13 }, { 22, 11 } } }));

TEST_F (BtnPaint, UnknownIconDrawsTheDownloadArrow)
{
    auto arrow = make (Btn::nav, "Updates", 208, 38);
    arrow->icon = 2;
    auto unknown = make (Btn::nav, "Updates", 208, 38);
    unknown->icon = 7;
    const auto a = paint (*arrow), b = paint (*unknown);
    // Columns 0 to 47 hold the icon; the label starts at x 48 and is not compared.
    for (int y = 0; y < 38; ++y)
        for (int x = 0; x < 48; ++x)
            ASSERT_EQ (a.getPixelAt (x, y), b.getPixelAt (x, y)) << x << "," << y;
}

//==============================================================================
struct BadgeCase
{
    bool accent;
    // The accent fill is translucent (0x33 is 51 of 255, or 20%) and the image has nothing behind
    // it, so the expected value keeps its alpha.
    juce::uint32 fill, text;
};

void PrintTo (const BadgeCase& c, std::ostream* os) { *os << (c.accent ? "accent" : "grey"); }

struct BtnBadges : BtnPaint, ::testing::WithParamInterface<BadgeCase>
{
};

TEST_P (BtnBadges, DrawsACountPillTenPixelsInsideTheRightEdge)
{
    auto b = make (Btn::nav, "Updates", 208, 38);
    b->detail = "12";
    b->accent = GetParam().accent;
    const auto image = paint (*b);

    // bw = ceil (width of "12") + 14; the pill is (197.5 - bw, 9, bw, 20).
    const auto bw = std::ceil (juce::Font (11.5f, juce::Font::bold).getStringWidthFloat ("12")) + 14.0f;
    // The search starts at x 120 to leave out the label. The width above is measured through the
    // installed default look, so it uses the typeface the look supplies.
    const auto pill = inkBounds (image, { 120, 0, 88, 38 }, {}, 4);
    // Example: text 13 wide gives bw 27 and a pill from 170.5 to 197.5. The half-covered outer
    // columns count as ink, so it runs from 170 to an exclusive right edge of 198.
    EXPECT_EQ (pill.getRight(), 198);
    EXPECT_EQ (pill.getY(), 9);
    EXPECT_EQ (pill.getBottom(), 29);
    EXPECT_EQ (pill.getX(), (int) std::floor (197.5f - bw));

    EXPECT_TRUE (near (image.getPixelAt (pill.getRight() - 4, 19), juce::Colour (GetParam().fill)));
    // Both samples lie in the padding beside the number, so they show bare fill.
    EXPECT_TRUE (near (image.getPixelAt (pill.getX() + 3, 19), juce::Colour (GetParam().fill)));
    const juce::Colour text (GetParam().text);
    EXPECT_TRUE (near (nearestPixel (image, pill.reduced (4, 2), text), text, 12));
}

INSTANTIATE_TEST_SUITE_P (Badges, BtnBadges,
                          ::testing::Values (BadgeCase { true, 0x33ffb04a, 0xffffb04a },
                                             BadgeCase { false, 0xff26282d, 0xff8f959d }));

TEST_F (BtnPaint, NavWithoutDetailHasNoBadge)
{
    auto b = make (Btn::nav, "Updates", 208, 38);
    // The accent flag alone must not produce a badge; it only chooses the colours once there is a
    // detail text.
    b->accent = true;
    const auto image = paint (*b);
    EXPECT_TRUE (inkBounds (image, { 150, 0, 58, 38 }).isEmpty());
}

//==============================================================================
struct AccessibleBtn : Btn
{
    using Btn::Btn;
    using Btn::createAccessibilityHandler;
};

// AccessibleBtn makes the handler factory callable, so handlers can be built directly without
// putting a button on screen.
TEST (BtnAccessibility, NamesEveryButtonByItsCaptionAndTheAccountCardByItsLines)
{
    AccessibleBtn install (Btn::primary);
    install.setButtonText ("Install");
    EXPECT_EQ (install.createAccessibilityHandler()->getTitle(), "Install");
    EXPECT_EQ (install.createAccessibilityHandler()->getRole(), juce::AccessibilityRole::button);

    AccessibleBtn tab (Btn::nav);
    tab.setButtonText ("Updates");
    tab.detail = "3";
    // A JUCE button that toggles on click counts as toggleable, and the checked state is reported
    // for toggleable buttons.
    tab.setClickingTogglesState (true);
    tab.setToggleState (true, juce::dontSendNotification);
    const auto tabHandler = tab.createAccessibilityHandler();
    // The badge count is not part of the spoken name, unlike the account card's second line below.
    EXPECT_EQ (tabHandler->getTitle(), "Updates");
    EXPECT_TRUE (tabHandler->getCurrentState().isChecked());

    AccessibleBtn card (Btn::account);
    card.setButtonText ("jane@example.com");
    const auto cardHandler = card.createAccessibilityHandler();
    EXPECT_EQ (cardHandler->getTitle(), "jane@example.com");
    // The handler already exists when the detail changes, so the title must be computed on each
    // request and not stored at creation.
    card.detail = "Logged in";
    EXPECT_EQ (cardHandler->getTitle(), "jane@example.com, Logged in");

    // A title set explicitly replaces both lines.
    card.setTitle ("Account");
    EXPECT_EQ (cardHandler->getTitle(), "Account");

    int clicks = 0;
    install.onClick = [&]
    { ++clicks; };
    install.createAccessibilityHandler()->getActions().invoke (juce::AccessibilityActionType::press);
    // JUCE delivers a triggered click through the message queue, so messages are pumped until the
    // callback has run or the wait ends.
    EXPECT_TRUE (testsupport::pumpUntil ([&]
                                         { return clicks == 1; },
                                         2000));
}

TEST (BtnCursor, ShowsThePointingHand)
{
    // The cursor is read from the button as constructed, with no size, parent or painting.
    Btn b (Btn::plain);
    EXPECT_EQ (b.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
}
} // namespace
