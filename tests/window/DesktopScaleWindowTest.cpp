#include <gtest/gtest.h>

#include <csignal>

#include "support/StartedProcess.h"
#include "support/VirtualDisplay.h"
#include "support/WindowTestFixture.h"
#include "support/WindowWorld.h"
#include "ui/main/WindowLayout.h"

using namespace testsupport;

/* The real program's window on a high-density screen: the desktop's scale served the
   way desktops serve it (XSETTINGS from xsettingsd, the Xft.dpi resource, GDK_SCALE),
   the window's size and one-size hints read back from the server, and its picture
   compared with the one the snapshot mode draws of the same content. */
namespace
{
const char* const xsettingsd = "/usr/bin/xsettingsd";
const char* const dumpXsettings = "/usr/bin/dump_xsettings";
const char* const xprop = "/usr/bin/xprop";
const char* const xdotool = "/usr/bin/xdotool";

const char* const gnomeAt200 = "Gdk/WindowScalingFactor 2\nXft/DPI 196608\n";
const char* const gnomeAt100 = "Gdk/WindowScalingFactor 1\nXft/DPI 98304\n";

/** How far two pictures of one size differ: the mean difference of the colour channels,
    and the share of pixels where some channel differs by more than 48. */
struct Difference
{
    double mean = 255.0, strayShare = 1.0;
};

Difference differenceOf (const juce::Image& a, const juce::Image& b)
{
    Difference d;
    if (a.getBounds() != b.getBounds() || a.getWidth() == 0)
        return d;
    const juce::Image::BitmapData pa (a, juce::Image::BitmapData::readOnly), pb (b, juce::Image::BitmapData::readOnly);
    double sum = 0.0;
    long long strays = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto ca = pa.getPixelColour (x, y), cb = pb.getPixelColour (x, y);
            const int dr = std::abs ((int) ca.getRed() - (int) cb.getRed());
            const int dg = std::abs ((int) ca.getGreen() - (int) cb.getGreen());
            const int db = std::abs ((int) ca.getBlue() - (int) cb.getBlue());
            sum += dr + dg + db;
            strays += juce::jmax (dr, dg, db) > 48 ? 1 : 0;
        }
    const double pixels = (double) a.getWidth() * a.getHeight();
    d.mean = sum / (3.0 * pixels);
    d.strayShare = (double) strays / pixels;
    return d;
}

/** The summed squares of the brightness steps between neighbouring pixels across an area:
    text drawn at the screen's density has its glyph edges in single steps, text enlarged
    from a smaller drawing spreads them over several small ones, whose squares sum to less. */
double edgeEnergy (const juce::Image& image, juce::Rectangle<int> area)
{
    area = area.getIntersection (image.getBounds());
    const juce::Image::BitmapData p (image, juce::Image::BitmapData::readOnly);
    double energy = 0.0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x + 1 < area.getRight(); ++x)
        {
            const auto step = p.getPixelColour (x, y).getBrightness() - p.getPixelColour (x + 1, y).getBrightness();
            energy += step * step;
        }
    return energy;
}

struct WindowAtTheDesktopScale : WindowTestFixture
{
    // A screen wider than the window at twice its size.
    static void SetUpTestSuite() { display = new VirtualDisplay ("3000x2000x24"); }

    void SetUp() override
    {
        prepareWindowTest();
        if (! windowTestPrepared())
            return;
        if (! juce::File (xsettingsd).existsAsFile() || ! juce::File (dumpXsettings).existsAsFile())
            GTEST_SKIP() << "xsettingsd is needed (scripts/install-deps installs it)";
        // Each test begins with a desktop that says nothing about its scale.
        display->run ({ xprop, "-root", "-remove", "RESOURCE_MANAGER" });
    }

    void TearDown() override
    {
        if (window != nullptr)
            window->stop();
        if (settingsServer != nullptr)
            settingsServer->stop();
    }

    /** Serves XSETTINGS as a desktop does, and waits until the display has them. */
    void serveSettings (const juce::String& settings)
    {
        ASSERT_TRUE (settingsFile.replaceWithText (settings));
        settingsServer = std::make_unique<StartedProcess> (juce::StringArray { xsettingsd, "-c", settingsFile.getFullPathName() },
                                                           display->environment());
        const auto firstName = settings.upToFirstOccurrenceOf (" ", false, false);
        ASSERT_TRUE (waitFor ([&]
                              { return juce::String (display->run ({ dumpXsettings }).out).contains (firstName); }))
            << "xsettingsd did not take the display's settings: " << settingsServer->errors();
    }

    /** Changes the served settings as a desktop's control panel does while windows are open. */
    void changeSettings (const juce::String& settings)
    {
        ASSERT_TRUE (settingsFile.replaceWithText (settings));
        ASSERT_EQ (::kill (settingsServer->processId(), SIGHUP), 0);
        const auto firstLine = settings.upToFirstOccurrenceOf ("\n", false, false);
        ASSERT_TRUE (waitFor ([&]
                              { return juce::String (display->run ({ dumpXsettings }).out).contains (firstLine); }));
    }

    void setResources (const juce::String& resources)
    {
        ASSERT_EQ (display->run ({ xprop, "-root", "-f", "RESOURCE_MANAGER", "8s", "-set", "RESOURCE_MANAGER", resources }).exitCode, 0);
    }

    juce::StringArray environment (const juce::StringArray& extra) const
    {
        auto env = world.environment();
        env.addArray (display->environment());
        for (const auto& entry : extra)
        {
            const auto name = entry.upToFirstOccurrenceOf ("=", true, false);
            for (int i = env.size(); --i >= 0;)
                if (env[i].startsWith (name))
                    env.remove (i);
            env.add (entry);
        }
        return env;
    }

    juce::String hints() const { return display->run ({ xprop, "-id", windowId, "WM_NORMAL_HINTS" }).out; }

    static juce::String sizeText (juce::Point<int> size) { return juce::String (size.x) + " by " + juce::String (size.y); }

    /** True once the window has the size and the one-size hints, in physical pixels. */
    bool showsPhysicalSize (juce::Point<int> size) const
    {
        const auto h = hints();
        return display->bounds (windowId, windowId).getBottomRight() == size
               && h.contains ("minimum size: " + sizeText (size)) && h.contains ("maximum size: " + sizeText (size));
    }

    /** Waits until the window is drawn at `scale`: 1120 x 720 logical pixels in physical ones. */
    bool reachesScale (double scale) const
    {
        const juce::Point<int> size { juce::roundToInt (1120 * scale), juce::roundToInt (720 * scale) };
        return waitFor ([&]
                        { return showsPhysicalSize (size); },
                        30000);
    }

    juce::String shownSize() const { return display->bounds (windowId, windowId).toString() + "\n" + hints(); }

    void openWindow (const juce::StringArray& extraEnv = {})
    {
        auto argv = privateLocks.prefix();
        argv.add (appExecutable().getFullPathName());
        window = std::make_unique<StartedProcess> (argv, environment (extraEnv));
        ASSERT_TRUE (waitFor ([&]
                              {
                                  const auto ids = display->windows ("^OSKEL AUDIO Ruzaviz$");
                                  windowId = ids.isEmpty() ? juce::String() : ids[0];
                                  return windowId.isNotEmpty() || ! window->isRunning(); }));
        ASSERT_TRUE (windowId.isNotEmpty()) << "no window appeared; stderr: " << window->errors();
        // Nothing in the picture follows the pointer.
        display->run ({ xdotool, "mousemove", "0", "0" });
    }

    /** The snapshot mode, drawing the same world beside the window (always twice the
        window's logical size). Its output goes to files: a pipe would be inherited by the
        programs the test starts meanwhile and keep the reader waiting. */
    std::unique_ptr<StartedProcess> startSnapshot (const juce::StringArray& extraEnv = {})
    {
        snapshotFile = world.temp.file ("snapshot.png");
        return std::make_unique<StartedProcess> (juce::StringArray { appExecutable().getFullPathName(), "--snapshot", snapshotFile.getFullPathName() },
                                                 environment (extraEnv));
    }

    juce::Image finishSnapshot (StartedProcess& snapshot)
    {
        EXPECT_EQ (snapshot.waitForExit (60000), 0) << snapshot.errors();
        return juce::ImageFileFormat::loadFrom (snapshotFile);
    }

    /** The window as the display shows it, once it has stopped changing. */
    juce::Image settledPicture() const
    {
        juce::Image last = display->grab (windowId);
        for (int i = 0; i < 40; ++i)
        {
            juce::Thread::sleep (250);
            auto next = display->grab (windowId);
            if (next.isValid() && last.isValid() && differenceOf (next, last).mean == 0.0)
                return next;
            last = next;
        }
        return last;
    }

    /** The window's picture matches the snapshot's at the window's scale, text as crisp. */
    void expectPictureMatches (const juce::Image& reference, double scale) const
    {
        ASSERT_EQ (reference.getWidth(), 2240) << "the snapshot is twice the window's size";
        ASSERT_EQ (reference.getHeight(), 1440);
        const auto shown = settledPicture();
        ASSERT_TRUE (shown.isValid());
        const auto expected = juce::approximatelyEqual (scale, 2.0)
                                  ? reference.convertedToFormat (juce::Image::RGB)
                                  : reference.rescaled (shown.getWidth(), shown.getHeight(), juce::Graphics::highResamplingQuality)
                                        .convertedToFormat (juce::Image::RGB);
        const auto d = differenceOf (shown, expected);
        // Drawn at 2 the two are the same pixels; at other scales the snapshot's picture is
        // resampled, which moves the glyphs' edges by a little.
        EXPECT_LT (d.mean, 1.0) << "at scale " << scale;
        EXPECT_LT (d.strayShare, 0.005) << "at scale " << scale;

        const auto title = windowlayout::welcomeBounds (1120, 720).title.toFloat() * (float) scale;
        const auto crisp = edgeEnergy (expected, title.toNearestInt());
        EXPECT_GT (crisp, 0.0);
        // Drawn at scale 1 and enlarged, the title's edges keep about a third of this.
        EXPECT_GT (edgeEnergy (shown, title.toNearestInt()), 0.85 * crisp) << "soft text at scale " << scale;
    }

    WindowWorld world;
    juce::File settingsFile = world.temp.file ("xsettingsd.conf");
    std::unique_ptr<StartedProcess> settingsServer, window;
    juce::String windowId;
    juce::File snapshotFile;
};

struct ScaleCase
{
    const char* name;
    const char* xsettings;        // served by xsettingsd; empty: no settings manager
    const char* resources;        // the root window's X resources; empty: none
    std::vector<const char*> env; // the program's own environment entries
    double scale;
    bool comparePicture;
};

void PrintTo (const ScaleCase& c, std::ostream* os) { *os << c.name; }
} // namespace

class WindowOpensAtTheDesktopScale : public WindowAtTheDesktopScale, public ::testing::WithParamInterface<ScaleCase>
{
};

TEST_P (WindowOpensAtTheDesktopScale, WithItsSizeAndHintsInPhysicalPixels)
{
    const auto& c = GetParam();
    juce::StringArray env;
    for (auto* e : c.env)
        env.add (e);
    if (*c.xsettings != 0)
        serveSettings (c.xsettings);
    if (*c.resources != 0)
        setResources (c.resources);
    ASSERT_FALSE (HasFatalFailure());

    auto reference = c.comparePicture ? startSnapshot (env) : nullptr;
    openWindow (env);
    ASSERT_FALSE (HasFatalFailure());
    EXPECT_TRUE (reachesScale (c.scale)) << shownSize();

    if (c.comparePicture)
        expectPictureMatches (finishSnapshot (*reference), c.scale);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P (Cases, WindowOpensAtTheDesktopScale, ::testing::Values (
    //         name                xsettings           resources         environment              scale  picture
    ScaleCase { "Gnome100",        gnomeAt100,         "",               {},                      1.0,   true  },
    ScaleCase { "Gnome200",        gnomeAt200,         "",               {},                      2.0,   true  },
    ScaleCase { "XftDpi150",       "Xft/DPI 147456\n", "",               {},                      1.5,   true  },
    ScaleCase { "XftDpiResource",  "",                 "Xft.dpi:\t192\n", {},                     2.0,   false },
    ScaleCase { "GdkScale",        "",                 "",               { "GDK_SCALE=2" },       2.0,   false },
    ScaleCase { "ScaleOverride",   gnomeAt200,         "",               { "RUZAVIZ_SCALE=1.5" }, 1.5,   false },
    // 4 would make the window 4480 x 2880 on this 3000 x 2000 screen; 2.5 is the largest that fits.
    ScaleCase { "LargerThanTheScreen", "",             "",               { "RUZAVIZ_SCALE=4" },   2.5,   false }),
    [] (const auto& param) { return std::string (param.param.name); });
// clang-format on

TEST_F (WindowAtTheDesktopScale, FollowsAScaleChangedWhileItRuns)
{
    serveSettings (gnomeAt200);
    ASSERT_FALSE (HasFatalFailure());
    auto reference = startSnapshot();
    openWindow();
    ASSERT_FALSE (HasFatalFailure());
    ASSERT_TRUE (reachesScale (2.0)) << shownSize();
    const auto picture = finishSnapshot (*reference);

    changeSettings (gnomeAt100);
    EXPECT_TRUE (reachesScale (1.0)) << shownSize();
    expectPictureMatches (picture, 1.0);

    changeSettings (gnomeAt200);
    EXPECT_TRUE (reachesScale (2.0)) << shownSize();
    expectPictureMatches (picture, 2.0);
}
