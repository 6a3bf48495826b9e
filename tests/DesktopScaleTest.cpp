/*
 * Checks how the desktop's various scale settings become one window scale, and how that scale is
 * shared with the framework. A table of cases feeds one parameterised test, where each row fills
 * several settings at once to show which one wins. Two plain tests follow, for the parsing of the
 * X resource text and for the factor left over once the framework has scaled by itself. All of it
 * calls pure functions with given values, so no desktop is needed.
 */
#include <gtest/gtest.h>

#include "app/WindowScaleFollower.h"
#include "platform/DesktopScale.h"

using platform::ScaleSettings;

// One row of the table: the settings as the desktop would give them and the scale expected from
// them. A scale of 0.0 means that no setting was usable, which differs from 1.0, a setting that
// asks for normal size.
struct ScaleCase
{
    const char* name;
    ScaleSettings settings;
    double scale;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in a failure
// instead of the struct's raw bytes.
void PrintTo (const ScaleCase& c, std::ostream* os) { *os << c.name; }

class DesktopScaleSources : public ::testing::TestWithParam<ScaleCase>
{
};

TEST_P (DesktopScaleSources, TakeTheFirstUsableSettingInTheDesktopsOrder)
{
    // The Xft/DPI setting counts in 1024ths of a dot per inch and 96 dpi is scale 1, so 147456 /
    // 1024 = 144 and 144 / 96 = 1.5. Results go to the nearest quarter, 118 / 96 = 1.23 giving
    // 1.25, and are held between 1 and 4.
    EXPECT_DOUBLE_EQ (platform::scaleFromSettings (GetParam().settings), GetParam().scale);
}

const juce::String gnomeResources = "*customization:\t-color\nXft.antialias:\t1\nXft.dpi:\t192\nXft.hinting:\t1\n";

// clang-format off
INSTANTIATE_TEST_SUITE_P (DesktopScale, DesktopScaleSources, ::testing::Values (
    //         name                       override  factor  Xft/DPI  resources                 GDK_SCALE  scale
    ScaleCase { "NothingSaid",            { "",     0,      0,       "",                       ""  },     0.0 },
    ScaleCase { "GnomeAt200",             { "",     2,      196608,  "",                       ""  },     2.0 },
    ScaleCase { "FactorBeforeDpi",        { "",     1,      147456,  "",                       ""  },     1.0 },
    ScaleCase { "DpiAlone",               { "",     0,      147456,  "",                       ""  },     1.5 },
    ScaleCase { "DpiBeforeResource",      { "",     0,      98304,   gnomeResources,           ""  },     1.0 },
    ScaleCase { "ResourceAlone",          { "",     0,      0,       gnomeResources,           ""  },     2.0 },
    ScaleCase { "ResourceSpacedAndLast",  { "",     0,      0,       "Xft.dpi : 144",          ""  },     1.5 },
    ScaleCase { "OtherResourcesOnly",     { "",     0,      0,       "Xft.antialias:\t1\n",    "2" },     2.0 },
    ScaleCase { "GdkScaleLast",           { "",     0,      0,       "",                       "2" },     2.0 },
    ScaleCase { "OverrideFirst",          { "1.5",  2,      196608,  gnomeResources,           "3" },     1.5 },
    ScaleCase { "OverrideUnusableSkipped",{ "big",  2,      0,       "",                       ""  },     2.0 },
    ScaleCase { "NegativeOverrideSkipped",{ "-2",   0,      0,       "",                       "2" },     2.0 },
    ScaleCase { "ZeroFactorSkipped",      { "",     0,      196608,  "",                       ""  },     2.0 },
    ScaleCase { "NearScaleOneIsOne",      { "",     0,      102400,  "",                       ""  },     1.0 },
    ScaleCase { "RoundedToQuarters",      { "",     0,      0,       "Xft.dpi: 118",           ""  },     1.25 },
    ScaleCase { "BelowOneIsOne",          { "",     0,      0,       "Xft.dpi: 72",            ""  },     1.0 },
    ScaleCase { "HugeIsFour",             { "",     9,      0,       "",                       ""  },     4.0 },
    ScaleCase { "TwoDotsUnusable",        { "",     0,      0,       "Xft.dpi: 1.9.2",         "2" },     2.0 }),
    [] (const auto& param) { return std::string (param.param.name); });
// clang-format on

TEST (DesktopScale, ReadsXftDpiOnlyFromItsOwnResource)
{
    EXPECT_DOUBLE_EQ (platform::xftDpiResource (gnomeResources), 192.0);
    // Neither a longer name with the same start nor one with an extra letter in front may match.
    EXPECT_DOUBLE_EQ (platform::xftDpiResource ("Xft.dpix: 192\nXxft.dpi: 120\n"), 0.0);
    EXPECT_DOUBLE_EQ (platform::xftDpiResource ("Xft.dpi"), 0.0);
}

TEST (WindowScale, GlobalFactorLeavesWhatTheFrameworkScalesToIt)
{
    // The factor is the wanted scale divided by the framework's own: 1.5 / 2.0 = 0.75. A framework
    // scale of 0 counts as 1.
    EXPECT_FLOAT_EQ (app::WindowScaleFollower::globalFactorFor (2.0, 1.0), 2.0f);
    EXPECT_FLOAT_EQ (app::WindowScaleFollower::globalFactorFor (2.0, 2.0), 1.0f);
    EXPECT_FLOAT_EQ (app::WindowScaleFollower::globalFactorFor (1.5, 2.0), 0.75f);
    EXPECT_FLOAT_EQ (app::WindowScaleFollower::globalFactorFor (0.0, 2.0), 1.0f) << "nothing said: the framework's own";
    EXPECT_FLOAT_EQ (app::WindowScaleFollower::globalFactorFor (1.5, 0.0), 1.5f);
}
