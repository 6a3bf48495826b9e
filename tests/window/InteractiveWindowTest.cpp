#include <gtest/gtest.h>

#include "platform/UserState.h"
#include "support/Sandbox.h"
#include "support/StartedProcess.h"
#include "support/Unremovable.h"
#include "support/VirtualDisplay.h"
#include "support/WindowTestFixture.h"
#include "support/ZipBuilder.h"

#include <atomic>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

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

    /** Ids of the visible top-level windows with our title, once the answer is settled. */
    juce::StringArray appWindows()
    {
        return display->settledWindows ("^OSKEL AUDIO Ruzaviz$");
    }

    juce::String waitForWindow (StartedProcess& app)
    {
        // A loaded machine (other suites, the sanitizers) can take many seconds to open it.
        const auto giveUp = juce::Time::getMillisecondCounter() + 30000;
        while (app.isRunning() && juce::Time::getMillisecondCounter() < giveUp)
        {
            // The program's own window, not one of another that happens to be on the display.
            auto ids = display->settledWindows ("^OSKEL AUDIO Ruzaviz$", (int) app.processId());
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

// Window tests of other checkouts start their displays at the same moment as ours. Each
// display must be a server of its own: a window on a server that another test stops when it
// ends is gone with it.
TEST (VirtualDisplays, StartedAtTheSameMomentAreEachAServerOfTheirOwn)
{
    if (! VirtualDisplay::toolsInstalled())
        GTEST_SKIP() << "Xvfb, xdotool and xwininfo are needed (scripts/install-deps installs them)";
    constexpr int count = 6;
    std::unique_ptr<VirtualDisplay> displays[count];
    std::atomic<bool> go { false };
    std::vector<std::thread> starters;
    for (auto& d : displays)
        starters.emplace_back ([&d, &go]
                               {
                                   while (! go)
                                       std::this_thread::yield();
                                   d = std::make_unique<VirtualDisplay>(); });
    go = true;
    for (auto& t : starters)
        t.join();

    juce::StringArray names;
    for (auto& d : displays)
    {
        ASSERT_TRUE (d->isRunning()) << "no free display number for Xvfb";
        EXPECT_FALSE (names.contains (d->name)) << d->name << " was taken twice; " << d->server->errors();
        names.add (d->name);
        EXPECT_TRUE (d->server->isRunning()) << d->name << ": " << d->server->errors();
    }
}

namespace
{
/** What stands at the lock's or the doorbell's name, planted before the first window opens or
    while it is open. */
struct LockCase
{
    const char* label;
    /** Before the first start; the state folder `state` (…/OSKEL AUDIO) may not exist yet. */
    std::function<void (const juce::File& state)> beforeFirst;
    /** While the first window is open (not run when it cannot open). */
    std::function<void (const juce::File& state)> whileOpen;
    /** A state folder other than the sandbox's, when not empty ("{TMP}" the sandbox's top). */
    const char* stateHome;
    /** The first start: -1 opens the window; else its exit code and what its standard error says. */
    int firstExit;
    /** The second start's exit code and what its standard error says (empty: nothing at all). */
    int secondExit;
    const char* err;
};

void PrintTo (const LockCase& c, std::ostream* os) { *os << c.label; }

constexpr uid_t anotherUser = 12345;

void plantFile (const juce::File& file, uid_t owner = ::geteuid(), int mode = 0644)
{
    ASSERT_TRUE (file.create().wasOk());
    ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), (mode_t) mode), 0);
    ASSERT_EQ (::chown (file.getFullPathName().toRawUTF8(), owner, (gid_t) -1), 0);
}

void plantLink (const juce::File& link, const juce::File& target)
{
    ASSERT_TRUE (link.getParentDirectory().createDirectory().wasOk());
    ASSERT_EQ (::symlink (target.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
}
/** Once the window listens (its socket appears a moment after the window), a file takes the socket's place. */
void replaceTheSocket (const juce::File& socket)
{
    struct stat info;
    for (int i = 0; i < 400 && ! (::lstat (socket.getFullPathName().toRawUTF8(), &info) == 0 && S_ISSOCK (info.st_mode)); ++i)
        juce::Thread::sleep (50);
    ASSERT_TRUE (S_ISSOCK (info.st_mode)) << "the window never listened";
    ASSERT_EQ (::unlink (socket.getFullPathName().toRawUTF8()), 0);
    plantFile (socket);
}
} // namespace

class OneWindowPerUser : public InteractiveWindow, public ::testing::WithParamInterface<LockCase>
{
};

// Whatever stands at the lock's or the socket's name, a start either opens the one window,
// brings the open one to the front, or says why it cannot: never an exit without a word.
TEST_P (OneWindowPerUser, RaisesTheWindowOrSaysWhy)
{
    if (! windowTestPrepared())
        return;
    const auto& c = GetParam();
    if (::geteuid() != 0)
        GTEST_SKIP() << "plants files of another user";

    auto env = environment();
    juce::File state = platform::userStateFolder();
    if (juce::String (c.stateHome).isNotEmpty())
    {
        const auto home = juce::String (c.stateHome).replace ("{TMP}", sandbox.temp.folder.getFullPathName());
        for (int i = env.size(); --i >= 0;)
            if (env[i].startsWith ("XDG_STATE_HOME="))
                env.remove (i);
        env.add ("XDG_STATE_HOME=" + home);
        state = juce::File (home).getChildFile ("OSKEL AUDIO");
    }
    if (c.beforeFirst)
        c.beforeFirst (state);

    StartedProcess first (appCommand ({}), env);
    ASSERT_TRUE (first.started());
    if (c.firstExit >= 0)
    {
        EXPECT_EQ (first.waitForExit (20000), c.firstExit);
        EXPECT_TRUE (first.errors().contains (c.err)) << first.errors();
        EXPECT_TRUE (appWindows().isEmpty());
        EXPECT_FALSE (state.getSiblingFile ("lock target").exists()) << "nothing is made through a link";
        return;
    }
    const auto id = waitForWindow (first);
    ASSERT_TRUE (id.isNotEmpty()) << first.errors();
    if (c.whileOpen)
        c.whileOpen (state);

    auto second = runProcess (appCommand ({}), env, 30000);
    ASSERT_TRUE (second.finished);
    EXPECT_EQ (second.exitCode, c.secondExit) << second.err;
    if (juce::String (c.err).isEmpty())
        EXPECT_EQ (second.err, "");
    else
        EXPECT_TRUE (juce::String (second.err).contains (c.err)) << second.err;
    EXPECT_EQ (appWindows(), juce::StringArray { id });
    EXPECT_TRUE (first.isRunning()) << first.errors();
    EXPECT_FALSE (state.getSiblingFile ("made through the link").exists()) << "nothing is made through a link";
    first.stop();
}

// clang-format off
INSTANTIATE_TEST_SUITE_P (Cases, OneWindowPerUser, ::testing::Values (
    LockCase { "nothingPlanted", {}, {}, "", -1, 0, "" },
    LockCase { "fileAtTheSocketsName", [] (const juce::File& state) { plantFile (state.getChildFile ("ruzaviz.socket")); }, {}, "", -1, 0, "" },
    LockCase { "danglingLinkAtTheSocketsName", [] (const juce::File& state) { plantLink (state.getChildFile ("ruzaviz.socket"), state.getSiblingFile ("made through the link")); }, {}, "", -1, 0, "" },
    LockCase { "stateFolderLongerThanASocketAddress", {}, {}, "{TMP}/a state folder whose path is longer than the hundred and eight bytes a socket address holds, by far", -1, 0, "" },
    LockCase { "socketReplacedByAFile", {}, [] (const juce::File& state) { replaceTheSocket (state.getChildFile ("ruzaviz.socket")); }, "", -1, 1, "could not be brought to the front: " },
    LockCase { "lockIsALink", [] (const juce::File& state) { plantLink (state.getChildFile ("ruzaviz.lock"), state.getSiblingFile ("lock target")); }, {}, "", 1, 0, "couldn't use the lock file " },
    LockCase { "lockOfAnotherUser", [] (const juce::File& state) { ASSERT_TRUE (state.createDirectory().wasOk()); plantFile (state.getChildFile ("ruzaviz.lock"), anotherUser, 0666); }, {}, "", 1, 0, "it belongs to another user" },
    LockCase { "lockIsAFolder", [] (const juce::File& state) { ASSERT_TRUE (state.getChildFile ("ruzaviz.lock").createDirectory().wasOk()); }, {}, "", 1, 0, "couldn't use the lock file " },
    LockCase { "stateFolderOfAnotherUser", [] (const juce::File& state) { ASSERT_TRUE (state.createDirectory().wasOk()); ASSERT_EQ (::chown (state.getFullPathName().toRawUTF8(), anotherUser, (gid_t) -1), 0); }, {}, "", 1, 0, "is not a private folder of yours" }),
    [] (const auto& param) { return std::string (param.param.label); });
// clang-format on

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
