/*
 * Checks the look on its own: which typeface it returns for a font, what the embedded font data
 * contains, and how it paints and measures popup menus. Font and menu tests run with the look
 * installed as the framework default, so fonts created inside them resolve to its faces. The
 * embedded fonts are read as raw bytes through small big-endian helpers and need no look. Menu
 * tests call the drawing methods directly on a transparent image, where the alpha of a pixel shows
 * what was painted.
 */
#include <gtest/gtest.h>

#include "BinaryData.h"
#include "support/Pixels.h"
#include "support/TestSupport.h"
#include "ui/style/Look.h"

using testsupport::colourDistance;
using testsupport::inkBounds;
using testsupport::renderToImage;

namespace
{
/** A look installed as the framework default for one test, cleared before it goes. */
struct DefaultLook : ::testing::Test
{
    DefaultLook() { juce::LookAndFeel::setDefaultLookAndFeel (&look); }
    ~DefaultLook() override { juce::LookAndFeel::setDefaultLookAndFeel (nullptr); }

    Look look;
};

//==============================================================================
struct FontCase
{
    // Empty means that the font keeps the framework's default family name.
    const char* family;
    const char* style;
    bool semiBold;
};

// The quotes keep an empty family visible in the test output.
void PrintTo (const FontCase& c, std::ostream* os)
{
    *os << '"' << c.family << "\" / \"" << c.style << '"';
}

struct LookFonts : DefaultLook, ::testing::WithParamInterface<FontCase>
{
};

TEST_P (LookFonts, PicksSemiBoldOnlyForTheWholeWordBold)
{
    const auto& c = GetParam();
    juce::Font font (14.0f);
    if (*c.family != 0)
        font.setTypefaceName (c.family);
    font.setTypefaceStyle (c.style);

    // Typeface pointers are compared, so the look must hand back its own face object and not an
    // equal copy.
    const auto expected = c.semiBold ? look.boldFace : look.regularFace;
    EXPECT_EQ (look.getTypefaceForFont (font), expected);

    // The same choice when the framework resolves the font itself.
    EXPECT_EQ (juce::Font (font).getTypefacePtr(), expected);
    // A changed height must not change the choice. This path goes through the default look, so it
    // works only while the fixture has it installed.
    EXPECT_EQ (juce::Font (font).withHeight (31.0f).getTypefacePtr(), expected);
}

// The word is matched without regard to case and must stand alone: "Semi Bold" contains it,
// "SemiBold" and "Boldface" do not. The family plays no part, so even an unknown one gets the
// semibold face.
INSTANTIATE_TEST_SUITE_P (StyleNames, LookFonts,
                          ::testing::Values (FontCase { "", "Bold", true },
                                             FontCase { "", "bold", true },
                                             FontCase { "", "Bold Italic", true },
                                             FontCase { "", "Semi Bold", true },
                                             FontCase { "", "Regular", false },
                                             FontCase { "", "SemiBold", false },
                                             FontCase { "", "Medium", false },
                                             FontCase { "", "Boldface", false },
                                             FontCase { "", "Italic", false },
                                             FontCase { "Arial", "Bold", true },
                                             FontCase { "Pretendard Medium", "Regular", false },
                                             FontCase { "No Such Family", "BOLD", true }));

TEST_F (DefaultLook, ServesThePretendardFacesItEmbeds)
{
    // Assertions come first because the lines after them dereference both faces.
    ASSERT_NE (look.regularFace, nullptr);
    ASSERT_NE (look.boldFace, nullptr);
    EXPECT_TRUE (look.regularFace->getName().startsWith ("Pretendard"));
    EXPECT_TRUE (look.boldFace->getName().startsWith ("Pretendard"));
    EXPECT_NE (look.regularFace, look.boldFace);

    // SemiBold is drawn visibly heavier than Regular.
    const auto inkOf = [] (const juce::Font& font)
    {
        const auto image = renderToImage (200, 40, [&] (juce::Graphics& g)
                                          {
                                              g.setColour (juce::Colours::white);
                                              g.setFont (font);
                                              g.drawText ("Installed", 0, 0, 200, 40, juce::Justification::centredLeft); });
        // White text on transparency makes alpha equal to coverage, so the sum over all pixels
        // measures how much ink the weight puts down.
        double sum = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 200; ++x)
                sum += image.getPixelAt (x, y).getAlpha();
        return sum;
    };
    // A margin of 15%: if regular sums to 1000, bold must exceed 1150. Both fonts name no face and
    // rely on the default look to supply one.
    EXPECT_GT (inkOf (juce::Font (20.0f, juce::Font::bold)), inkOf (juce::Font (20.0f)) * 1.15);

    // Every text the program shows has a glyph, the arrows and the tick included.
    for (auto text : { "Install all", "KV-700T \xe2\x80\x94 \xe2\x80\x9c\xe2\x80\xa6\xe2\x80\x9d",
                       "\xe2\x86\x90\xe2\x86\x91\xe2\x86\x92\xe2\x86\x93\xe2\x9c\x93", "Za\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87" })
    {
        juce::Array<int> glyphs;
        juce::Array<float> offsets;
        // The escapes are UTF-8 bytes, so they need fromUTF8; a JUCE string built straight from a
        // char pointer expects ASCII. The offsets are filled in but not checked.
        look.regularFace->getGlyphPositions (juce::String::fromUTF8 (text), glyphs, offsets);
        // Glyph 0 is the font's "missing glyph" shape, so a valid character must map to a higher
        // index.
        for (auto glyph : glyphs)
            EXPECT_GT (glyph, 0) << text;
    }
}

//==============================================================================
struct EmbeddedFont
{
    const char* resource;
    // Expected value of the weight field in the OS/2 table, where 400 is regular and 700 is bold.
    int weightClass;
};

struct EmbeddedFonts : ::testing::TestWithParam<EmbeddedFont>
{
};

// Font files store numbers high byte first, whatever the processor uses: bytes 0x08, 0x00 give
// 2048. Two bytes must be readable at p.
int readU16 (const juce::uint8* p) { return (p[0] << 8) | p[1]; }
// The high half is made unsigned before the shift, so a value with its top bit set does not run
// into the sign bit.
juce::uint32 readU32 (const juce::uint8* p) { return ((juce::uint32) readU16 (p) << 16) | (juce::uint32) readU16 (p + 2); }

/** Start of the named table of an sfnt font, or nullptr. */
const juce::uint8* findTable (const juce::uint8* font, int size, const char* tag)
{
    // The table count sits at byte 4, so the caller must have checked that the header is there.
    // Records of 16 bytes follow from byte 12, and the loop stops before one that would end past
    // the data: the first needs 28 bytes.
    const auto numTables = readU16 (font + 4);
    for (int i = 0; i < numTables && 12 + 16 * (i + 1) <= size; ++i)
    {
        const auto* record = font + 12 + 16 * i;
        // Tags are exactly four bytes with no terminator, hence memcmp and not a string
        // comparison.
        if (std::memcmp (record, tag, 4) == 0)
        {
            // A record holds tag, checksum, offset and length, four bytes each. The offset counts
            // from the start of the font, not from the record.
            const auto offset = readU32 (record + 8), length = readU32 (record + 12);
            return offset + length <= (juce::uint32) size ? font + offset : nullptr;
        }
    }
    return nullptr;
}

TEST_P (EmbeddedFonts, AreTheSameThousandGlyphSubsetInEachWeight)
{
    int size = 0;
    // Looks the font up by resource name and stores its length in size, which later bounds the
    // table search.
    const auto* data = reinterpret_cast<const juce::uint8*> (BinaryData::getNamedResource (GetParam().resource, size));
    ASSERT_NE (data, nullptr) << GetParam().resource;
    ASSERT_GT (size, 12);
    // "OTTO" marks an OpenType font with CFF outlines; one with TrueType outlines starts
    // differently.
    EXPECT_EQ (std::memcmp (data, "OTTO", 4), 0);

    const auto* maxp = findTable (data, size, "maxp");
    const auto* head = findTable (data, size, "head");
    const auto* os2 = findTable (data, size, "OS/2");
    // The reads below use fixed offsets into these tables, so a missing one must end the test
    // here.
    ASSERT_TRUE (maxp != nullptr && head != nullptr && os2 != nullptr);
    // The glyph count. Together with the 2048 units per em read next, it must be the same in all
    // four weights; only the weight class varies.
    EXPECT_EQ (readU16 (maxp + 4), 1004);
    EXPECT_EQ (readU16 (head + 18), 2048);
    EXPECT_EQ (readU16 (os2 + 4), GetParam().weightClass);
}

INSTANTIATE_TEST_SUITE_P (Pretendard, EmbeddedFonts,
                          ::testing::Values (EmbeddedFont { "PretendardRegular_otf", 400 },
                                             EmbeddedFont { "PretendardMedium_otf", 500 },
                                             EmbeddedFont { "PretendardSemiBold_otf", 600 },
                                             EmbeddedFont { "PretendardBold_otf", 700 }));

//==============================================================================
struct LookMenus : DefaultLook
{
    // Paints one ordinary item: no separator, tick, submenu or icon. A null colour means the item
    // brings no text colour of its own.
    static juce::Image paintItem (Look& look, int w, int h, bool active, bool highlighted,
                                  const juce::String& text, const juce::Colour* colour = nullptr)
    {
        return renderToImage (w, h, [&] (juce::Graphics& g)
                              { look.drawPopupMenuItem (g, { 0, 0, w, h }, false, active, highlighted, false,
                                                        false, text, "Ctrl+L", nullptr, colour); });
    }
};

TEST_F (LookMenus, PaintsARoundedPanelWhoseCornersStayTransparent)
{
    const int w = 208, h = 93;
    const auto image = renderToImage (w, h, [&] (juce::Graphics& g)
                                      { look.drawPopupMenuBackground (g, w, h); });

    for (auto corner : { juce::Point<int> (0, 0), { w - 1, 0 }, { 0, h - 1 }, { w - 1, h - 1 }, { 2, 1 }, { 1, 2 } })
        EXPECT_EQ (image.getPixelAt (corner.x, corner.y).getAlpha(), 0) << corner.toString();
    EXPECT_EQ (image.getPixelAt (w / 2, h / 2), juce::Colour (0xff1a1b1f));
    // At y 12 the corner curve has ended, so four pixels in from the left is already plain panel.
    EXPECT_EQ (image.getPixelAt (4, 12), juce::Colour (0xff1a1b1f));
    for (auto edge : { juce::Point<int> (w / 2, 0), { 0, h / 2 }, { w - 1, h / 2 }, { w / 2, h - 1 } })
        EXPECT_LE (colourDistance (image.getPixelAt (edge.x, edge.y), juce::Colour (0xff33363c)), 2) << edge.toString();

    // The rounding is 12 pixels: 3 pixels along the diagonal is still outside it.
    EXPECT_EQ (image.getPixelAt (2, 2).getAlpha(), 0);
    // The corner's arc is centred on (12, 12). The middle of pixel (2, 2) is about 13.4 away,
    // outside the radius; that of (5, 5) is about 9.2 away, inside it and past the border.
    EXPECT_EQ (image.getPixelAt (5, 5), juce::Colour (0xff1a1b1f));
}

TEST_F (LookMenus, SeparatorIsAOnePixelLineTenPixelsIn)
{
    // The separator is passed as active and highlighted, yet the ink must be the line alone:
    // hovering does not fill it. Its width is 100 - 2 x 10 = 80, on the middle row of nine.
    const auto image = renderToImage (100, 9, [&] (juce::Graphics& g)
                                      { look.drawPopupMenuItem (g, { 0, 0, 100, 9 }, true, true, true, false, false,
                                                                {}, {}, nullptr, nullptr); });
    EXPECT_EQ (inkBounds (image, image.getBounds()), juce::Rectangle<int> (10, 4, 80, 1));
    EXPECT_EQ (image.getPixelAt (50, 4), juce::Colour (0xff2a2d32));

    // Here the two insets use up the whole width, 20 - 2 x 10 = 0, so nothing may be drawn.
    const auto tooNarrow = renderToImage (20, 9, [&] (juce::Graphics& g)
                                          { look.drawPopupMenuItem (g, { 0, 0, 20, 9 }, true, true, false, false,
                                                                    false, {}, {}, nullptr, nullptr); });
    EXPECT_TRUE (inkBounds (tooNarrow, tooNarrow.getBounds()).isEmpty());
}

TEST_F (LookMenus, HoverFillsOnlyActiveItemsAndTextAlphaFollowsTheState)
{
    const auto hovered = paintItem (look, 200, 36, true, true, "Log out");
    const auto idle = paintItem (look, 200, 36, true, false, "Log out");
    const auto disabledHovered = paintItem (look, 200, 36, false, true, "Log out");

    EXPECT_EQ (hovered.getPixelAt (150, 18), juce::Colour (0xff26282d));
    EXPECT_EQ (hovered.getPixelAt (1, 1).getAlpha(), 0); // outside the rounded corner
    EXPECT_EQ (idle.getPixelAt (150, 18).getAlpha(), 0);
    EXPECT_EQ (disabledHovered.getPixelAt (150, 18).getAlpha(), 0);

    // The text is the same shape in all three; only its alpha differs.
    const auto textArea = inkBounds (idle, idle.getBounds());
    ASSERT_FALSE (textArea.isEmpty());
    EXPECT_EQ (textArea.getX(), 14);
    // Over transparency the best covered pixel carries the text's own alpha: 0xe0 when idle, 0x66
    // when disabled.
    const auto idleCore = testsupport::mostOpaquePixel (idle, textArea);
    const auto disabledCore = testsupport::mostOpaquePixel (disabledHovered, textArea);
    // Alpha is forced to full so that this compares only the colour channels.
    EXPECT_LE (colourDistance (idleCore.withAlpha ((juce::uint8) 255), juce::Colour (0xffeceae6)), 2);
    EXPECT_EQ (idleCore.getAlpha(), 0xe0);
    EXPECT_EQ (disabledCore.getAlpha(), 0x66);
    // The hover fill is opaque, so opacity no longer picks out the text and the search goes by
    // colour. Hovered text must reach the full colour, without the idle alpha.
    EXPECT_EQ (testsupport::nearestPixel (hovered, textArea, juce::Colour (0xffeceae6)), juce::Colour (0xffeceae6));

    const auto red = juce::Colour (0xffff0000);
    // An item's own colour gets the same idle alpha as the standard one: 0xffff0000 is painted as
    // 0xe0ff0000.
    const auto own = paintItem (look, 200, 36, true, false, "Log out", &red);
    const auto ownCore = testsupport::mostOpaquePixel (own, textArea);
    EXPECT_EQ (ownCore.getAlpha(), 0xe0);
    EXPECT_LE (colourDistance (ownCore, juce::Colour (0xe0ff0000)), 2);
}

TEST_F (LookMenus, CutsLongTextWithAnEllipsisTenPixelsBeforeTheEdge)
{
    const auto image = paintItem (look, 120, 36, true, false, "MMMMMMMMMMMMMMMMMMMMMMMM");
    const auto ink = inkBounds (image, image.getBounds());
    EXPECT_EQ (ink.getX(), 14);
    EXPECT_LE (ink.getRight(), 110);
    // The upper limit is 120 - 10 = 110. This lower one shows that the text fills the space and is
    // not cut too early.
    EXPECT_GE (ink.getRight(), 100);

    // The last few pixels hold the dots on the baseline, not the top of an M.
    const auto capitals = inkBounds (image, { 14, 0, 20, 36 });
    // Only the first 20 columns of the text are measured, giving the height of an M to compare the
    // dots with.
    const auto tail = inkBounds (image, { ink.getRight() - 3, 0, 3, 36 });
    EXPECT_GT (tail.getY(), capitals.getY() + capitals.getHeight() / 2);
}

TEST_F (LookMenus, MeasuresItemsFromTheirText)
{
    int w = 0, h = 0;
    // A separator ignores both its text and the requested height of 36.
    look.getIdealPopupMenuItemSize ({}, true, 36, w, h);
    EXPECT_EQ (juce::Point<int> (w, h), juce::Point<int> (50, 9));

    look.getIdealPopupMenuItemSize ("My account", false, 20, w, h);
    // A requested height of 20 is raised to 36.
    EXPECT_EQ (h, 36);
    // Rounding up keeps a fraction of a pixel from making the item narrower than its text.
    EXPECT_EQ (w, (int) std::ceil (juce::Font (13.5f).getStringWidthFloat ("My account")) + 44);
    // Guards the formula above, which would also hold if the text measured zero on both sides: the
    // text itself must be wider than 50.
    EXPECT_GT (w, 44 + 50);
}
} // namespace
