// How long the window's message thread stalls while the window works: the largest gap
// between the ticks of a 30 ms timer, less the 30 ms, in each situation below. The main
// component runs on the message thread of this process against the stand-in service
// on loopback, in a sandbox of its own (no display is needed: the work is the same).
//
//   ruzaviz_bench_stall [--big-mb N]    (default 512: "Install all" with one N MB package)
//
// Situations: "Install all" of six packages, a removal while another process holds the
// install lock, a login, an update download, and the 1.5 s refresh with a VST3 folder
// of 2,000 bundles and a registry of 2,000 members.

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>

#include "install/InstallLock.h"
#include "products/InstalledRegistry.h"
#include "support/LockHolder.h"
#include "support/TestSupport.h"
#include "support/WindowWorld.h"
#include "ui/main/MainComponent.h"

namespace
{
struct StallMeter : juce::Timer
{
    void begin()
    {
        last = 0;
        worst = 0;
        ticks = 0;
        startTimer (30);
    }
    void timerCallback() override
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();
        if (last > 0)
            worst = juce::jmax (worst, now - last - 30.0);
        last = now;
        ++ticks;
    }
    double last = 0, worst = 0;
    int ticks = 0;
};

/** Runs the message loop until `done` holds, and for at least `atLeastMs` in all, so a
    situation that ends at once still shows the loop turning over its ticks. */
bool runUntil (const std::function<bool()>& done, int timeoutMs, int atLeastMs = 600)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    bool finished = false;
    for (;;)
    {
        const auto elapsed = juce::Time::getMillisecondCounterHiRes() - start;
        finished = finished || done();
        if ((finished && elapsed >= atLeastMs) || elapsed > timeoutMs)
            return finished;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
}

void report (const char* situation, const StallMeter& meter, bool finished)
{
    std::printf ("%-60s longest stall %6.1f ms over %d ticks%s\n", situation, meter.worst, meter.ticks,
                 finished ? "" : "  (did not finish in time)");
    std::fflush (stdout);
}
} // namespace

int main (int argc, char** argv)
{
    int bigMb = 512;
    for (int i = 1; i + 1 < argc; ++i)
        if (juce::String (argv[i]) == "--big-mb")
            bigMb = juce::String (argv[i + 1]).getIntValue();

    juce::ScopedJuceInitialiser_GUI gui;
    StallMeter meter;
    {
        testsupport::WindowWorld world;
        testsupport::ScopedEnv dryRun ("OSKEL_UPDATE_DRYRUN", "1");
        auto products = world.service.products();
        products[0].packageSize = (std::int64_t) bigMb << 20;
        world.service.setProducts (products);
        devservice::Manifest manifest;
        manifest.programSize = 64 << 20;
        world.service.setManifest (manifest);
        std::printf ("building the %d MB package...\n", bigMb);
        std::fflush (stdout);

        auto window = world.makeWindow();
        if (! runUntil ([&]
                        { return window->selfUpdateCard().isVisible() && ! window->catalogueEntries().empty(); },
                        20000))
        {
            std::printf ("the stand-in service did not answer\n");
            return 1;
        }

        {
            meter.begin();
            runUntil ([]
                      { return false; },
                      1500, 1500);
            report ("the idle window (the reference)", meter, true);
        }
        {
            meter.begin();
            window->clickLogin();
            const bool done = runUntil ([&]
                                        { return window->isLoggedIn() && ! window->isWaitingForBrowser(); },
                                        30000);
            report ("a login (polls every 3 s until confirmed)", meter, done);
        }
        {
            meter.begin();
            window->clickInstallAll();
            const bool done = runUntil ([&]
                                        { return ! window->isInstalling() && window->productModel().queued().isEmpty(); },
                                        600000);
            report (("\"Install all\" of six packages (one " + juce::String (bigMb) + " MB)").toRawUTF8(), meter, done);
        }
        {
            testsupport::LockHolder other (install::installLockFile(), world.temp.folder);
            meter.begin();
            window->clickRemove ("kv-dust");
            const bool done = runUntil ([&]
                                        { return ! window->isInstalling(); },
                                        10000);
            report (other.holding ? "a removal with the lock held by another process" : "a removal (no flock: lock not held)",
                    meter, done);
        }
        {
            meter.begin();
            window->startOfferedUpdate();
            const bool done = runUntil ([&]
                                        { return ! window->selfUpdate().isDownloading(); },
                                        60000);
            report ("an update download of 64 MB (dry run)", meter, done);
        }
        {
            auto registry = new juce::DynamicObject();
            for (int i = 0; i < 2000; ++i)
            {
                world.vst3.getChildFile ("Other-" + juce::String (i) + ".vst3/Contents/x").create();
                registry->setProperty ("other-" + juce::String (i), "1.0." + juce::String (i));
            }
            products::installedRegistryFile().replaceWithText (juce::JSON::toString (juce::var (registry)));
            meter.begin();
            // The housekeeping refresh comes every fiftieth tick of the window's timer:
            // three of them, 1.5 s apart, as the idle window has them.
            for (int i = 0; i < 3; ++i)
            {
                window->advanceTimer (50);
                runUntil ([]
                          { return false; },
                          1500, 1500);
            }
            report ("the refresh with 2,000 bundles and 2,000 registry members", meter, true);
        }
        meter.stopTimer();
        window.reset();
    }
    return 0;
}
