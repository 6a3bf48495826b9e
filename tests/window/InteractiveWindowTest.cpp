#include <gtest/gtest.h>

#include "support/Sandbox.h"
#include "support/StartedProcess.h"
#include "support/Unremovable.h"
#include "support/VirtualDisplay.h"
#include "support/WindowTestFixture.h"
#include "support/ZipBuilder.h"

using namespace testsupport;

namespace
{
struct InteractiveWindow : WindowTestFixture
{
    void SetUp() override
    {
        prepareWindowTest();
        if (! windowTestPrepared())
            return;
        sandbox.makeBundle ("KV-Dust", "old");
    }

    juce::StringArray environment() const
    {
        auto env = sandbox.environment();
        env.addArray (display->environment());
        return env;
    }

    juce::StringArray appCommand (const juce::StringArray& args) const
    {
        auto argv = privateLocks.prefix();
        argv.add (appExecutable().getFullPathName());
        argv.addArray (args);
        return argv;
    }

    std::unique_ptr<StartedProcess> startApp (const juce::StringArray& args)
    {
        return std::make_unique<StartedProcess> (appCommand (args), environment());
    }

    /** Starts the app and waits for its window. A start that ends at once with 0 found
        the single-instance lock taken (by a window that closed a moment ago, say); it is
        tried again for a while before the test gives up. */
    std::unique_ptr<StartedProcess> startWindow (const juce::StringArray& args, juce::String& id)
    {
        const auto giveUp = juce::Time::getMillisecondCounter() + 40000;
        for (;;)
        {
            auto app = startApp (args);
            id = waitForWindow (*app);
            if (id.isNotEmpty() || app->isRunning() || app->waitForExit (0) != 0
                || juce::Time::getMillisecondCounter() > giveUp)
                return app;
            juce::Thread::sleep (200);
        }
    }

    ProcessResult runOnDisplay (const juce::StringArray& argv, int timeoutMs = 20000)
    {
        return runProcess (argv, environment(), timeoutMs);
    }

    /** Ids of the visible top-level windows with our title. */
    juce::StringArray appWindows()
    {
        return display->windows ("^OSKEL AUDIO Ruzaviz$");
    }

    juce::String waitForWindow (StartedProcess& app)
    {
        // A loaded machine (other suites, the sanitizers) can take many seconds to open it.
        const auto giveUp = juce::Time::getMillisecondCounter() + 30000;
        while (app.isRunning() && juce::Time::getMillisecondCounter() < giveUp)
        {
            auto ids = appWindows();
            if (! ids.isEmpty())
            {
                // The window is mapped before its first paint gives it its final size, and
                // its one-size hints come last; read it only once the app is done opening it.
                for (int j = 0; j < 100 && ! property (ids[0], "WM_NORMAL_HINTS").contains ("minimum size"); ++j)
                    juce::Thread::sleep (50);
                return ids[0];
            }
            juce::Thread::sleep (50);
        }
        return {};
    }

    juce::String windowInfo (const juce::String& id) { return runOnDisplay ({ "/usr/bin/xwininfo", "-id", id }).out; }
    juce::String property (const juce::String& id, const char* name) { return runOnDisplay ({ "/usr/bin/xprop", "-id", id, name }).out; }

    bool bundleUntouched() const { return sandbox.vst3.getChildFile ("KV-Dust.vst3/Contents/old").existsAsFile(); }

    Sandbox sandbox;
};

juce::String field (const juce::String& text, const juce::String& label)
{
    return text.fromFirstOccurrenceOf (label, false, false).upToFirstOccurrenceOf ("\n", false, false).trim();
}
} // namespace

struct WindowCase
{
    const char* label;
    std::vector<const char*> args;
};

class InteractiveWindowOpens : public InteractiveWindow, public ::testing::WithParamInterface<WindowCase>
{
};

TEST_P (InteractiveWindowOpens, AsAFixedWindowOfTheMainComponentsSize)
{
    juce::StringArray args;
    for (auto* a : GetParam().args)
        args.add (a);
    juce::String id;
    auto app = startWindow (args, id);
    ASSERT_TRUE (id.isNotEmpty()) << "no window appeared; stderr: " << app->errors();

    auto info = windowInfo (id);
    EXPECT_EQ (field (info, "Width:"), "1120");
    EXPECT_EQ (field (info, "Height:"), "720");
    EXPECT_EQ (field (info, "Map State:"), "IsViewable");
    EXPECT_TRUE (property (id, "WM_NAME").contains ("\"OSKEL AUDIO Ruzaviz\""));

    // Not resizable: the window asks the window manager for one size only.
    auto hints = property (id, "WM_NORMAL_HINTS");
    EXPECT_TRUE (hints.contains ("minimum size: 1120 by 720")) << hints;
    EXPECT_TRUE (hints.contains ("maximum size: 1120 by 720")) << hints;

    // Flags, functions move + minimise + close (no resize, no maximise), decorations
    // border + title + menu + minimise button (no maximise button, no resize handles).
    auto functions = property (id, "_MOTIF_WM_HINTS");
    EXPECT_TRUE (functions.contains ("= 0x3, 0x2c, 0x3a, 0x0, 0x0")) << functions;

    EXPECT_TRUE (app->isRunning());
    EXPECT_TRUE (bundleUntouched()) << "no package operation ran";
    app->stop();
}

// clang-format off
INSTANTIATE_TEST_SUITE_P (Cases, InteractiveWindowOpens, ::testing::Values (
    WindowCase { "noParameters", {} },
    WindowCase { "optionInCapitals", { "--REMOVE", "KV-Dust" } },
    WindowCase { "optionInMixedCase", { "--Install-Zip", "p.zip", "KV-Dust" } },
    WindowCase { "optionAfterAnotherWord", { "KV-Dust", "--remove", "KV-Dust" } }),
    [] (const auto& param) { return std::string (param.param.label); });
// clang-format on

TEST_F (InteractiveWindow, ASecondInteractiveStartEndsAtOnceAndChangesNothing)
{
    juce::String id;
    auto first = startWindow ({}, id);
    ASSERT_TRUE (id.isNotEmpty()) << first->errors();

    for (auto args : { juce::StringArray(), juce::StringArray { "--REMOVE", "KV-Dust" } })
    {
        auto second = runOnDisplay (appCommand (args));
        ASSERT_TRUE (second.finished) << "the second start kept running: " << args.joinIntoString (" ");
        EXPECT_EQ (second.exitCode, 0);
        EXPECT_EQ (second.out, "");
    }

    EXPECT_EQ (appWindows(), juce::StringArray { id });
    EXPECT_TRUE (first->isRunning());
    EXPECT_TRUE (bundleUntouched());
    first->stop();
}

TEST_F (InteractiveWindow, PackageOperationsWhileTheWindowIsOpenDoTheirWork)
{
    juce::String id;
    auto window = startWindow ({}, id);
    ASSERT_TRUE (id.isNotEmpty()) << window->errors();

    auto removed = runOnDisplay (appCommand ({ "--remove", "KV-Dust" }));
    EXPECT_EQ (removed.out, "OK \n");
    EXPECT_EQ (removed.exitCode, 0);
    EXPECT_FALSE (sandbox.vst3.getChildFile ("KV-Dust.vst3").exists());

    auto package = ZipBuilder().file ("KV-Dust.vst3/Contents/new", "new").writeTo (sandbox.temp.file ("pkg.zip"));
    auto installed = runOnDisplay (appCommand ({ "--install-zip", package.getFullPathName(), "KV-Dust" }));
    EXPECT_EQ (installed.out, "OK \n");
    EXPECT_EQ (installed.exitCode, 0);
    EXPECT_TRUE (sandbox.vst3.getChildFile ("KV-Dust.vst3/Contents/new").existsAsFile());

    EXPECT_EQ (appWindows().size(), 1);
    EXPECT_TRUE (window->isRunning());
    window->stop();
}

namespace
{
/** A display of its own with a real window manager, which minimises windows and tells who is active. */
struct SecondStartWithAWindowManager : InteractiveWindow
{
    void SetUp() override
    {
        InteractiveWindow::SetUp();
        if (! windowTestPrepared())
            return;
        if (! juce::File ("/usr/bin/openbox").existsAsFile())
            GTEST_SKIP() << "openbox is needed (scripts/install-deps installs it)";
        windowManager = std::make_unique<StartedProcess> (juce::StringArray { "/usr/bin/openbox" }, environment());
    }

    bool managerRuns() { return juce::String (runOnDisplay ({ "/usr/bin/xprop", "-root", "_NET_SUPPORTING_WM_CHECK" }).out).contains ("window id"); }
    juce::String windowState (const juce::String& id) { return field (property (id, "WM_STATE"), "window state:"); }
    juce::String activeWindow() { return juce::String (runOnDisplay ({ "/usr/bin/xprop", "-root", "_NET_ACTIVE_WINDOW" }).out).fromLastOccurrenceOf ("# ", false, false).trim(); }

    std::unique_ptr<StartedProcess> windowManager;
};

bool waitUntil (const std::function<bool()>& condition)
{
    for (int i = 0; i < 100 && ! condition(); ++i)
        juce::Thread::sleep (50);
    return condition();
}
} // namespace

TEST_F (SecondStartWithAWindowManager, BringsTheMinimisedWindowBackToTheFrontBeforeItEnds)
{
    ASSERT_TRUE (waitUntil ([&]
                            { return managerRuns(); }));
    juce::String id;
    auto first = startWindow ({}, id);
    ASSERT_TRUE (id.isNotEmpty()) << first->errors();
    const auto hexId = "0x" + juce::String::toHexString (id.getLargeIntValue());

    ASSERT_EQ (runOnDisplay ({ "/usr/bin/xdotool", "windowminimize", "--sync", id }).exitCode, 0);
    ASSERT_TRUE (waitUntil ([&]
                            { return windowState (id) == "Iconic"; }));
    EXPECT_EQ (field (windowInfo (id), "Map State:"), "IsUnMapped");

    auto second = runOnDisplay (appCommand ({}));
    ASSERT_TRUE (second.finished);
    EXPECT_EQ (second.exitCode, 0);
    EXPECT_EQ (second.out, "");

    // The window asked for it before answering the second start; the manager carries it out.
    EXPECT_TRUE (waitUntil ([&]
                            { return windowState (id) == "Normal"; }))
        << windowState (id);
    EXPECT_EQ (field (windowInfo (id), "Map State:"), "IsViewable");
    EXPECT_TRUE (waitUntil ([&]
                            { return activeWindow() == hexId; }))
        << activeWindow() << " is active, not " << hexId;
    EXPECT_EQ (appWindows(), juce::StringArray { id });
    EXPECT_TRUE (first->isRunning());
    first->stop();
}
