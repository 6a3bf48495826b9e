#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/Sandbox.h"
#include "support/TestSupport.h"

using namespace testsupport;

namespace
{
/** Something listening where an X server on loopback would (TCP 6000 + the display number)
    that counts who comes and sends them away: a program that reaches for the display the
    environment names shows up here, one that leaves displays alone never does. */
struct CountingDisplay
{
    CountingDisplay()
    {
        // Tries ports 6150 to 6249 and stops at the first that binds, because a successful
        // createListener makes isConnected true. If none is free, name stays empty and the test
        // asserts on that.
        for (int number = 150; number < 250 && ! socket.isConnected(); ++number)
            if (socket.createListener (6000 + number, "127.0.0.1"))
                name = "127.0.0.1:" + juce::String (number);
        // Each wait lasts at most 50 ms, so the loop notices the stop flag soon even if nobody
        // connects. The unique_ptr dies right after the accept, which closes the connection before
        // the client gets any answer.
        listener = std::thread ([this]
                                {
                                    while (! stopping)
                                        if (socket.waitUntilReady (true, 50) == 1)
                                            if (std::unique_ptr<juce::StreamingSocket> client { socket.waitForNextConnection() })
                                                ++visitors; });
    }

    ~CountingDisplay()
    {
        // The thread has to be joined before the socket closes, or it could still be waiting on a
        // socket that is going away.
        stopping = true;
        listener.join();
        socket.close();
    }

    juce::StreamingSocket socket;
    juce::String name;
    std::atomic<int> visitors { 0 };
    std::atomic<bool> stopping { false };
    std::thread listener;
};

struct DisplayCase
{
    const char* label;
    std::vector<const char*> args; // "{PIC}" stands for a picture path in the sandbox
    bool displaySet;
    int exitCode;
    // Standard output must begin with this after {VERSION} is replaced by the trimmed VERSION
    // file. An empty text accepts any output.
    const char* outStart;
    // Whether at least one connection is expected; how many there are does not matter.
    bool reachesDisplay;
};
} // namespace

class WithoutADisplay : public ::testing::TestWithParam<DisplayCase>
{
};

TEST_P (WithoutADisplay, ModesReachOnlyTheDisplayTheyNeedAndTheWindowSaysWhyItCannotOpen)
{
    const auto& c = GetParam();
    Sandbox sandbox;
    CountingDisplay display;
    ASSERT_TRUE (display.name.isNotEmpty()) << "no free loopback port for the stand-in display";
    const auto picture = sandbox.temp.file ("window.png");

    juce::StringArray argv { appExecutable().getFullPathName() };
    for (auto* a : c.args)
        argv.add (juce::String (a).replace ("{PIC}", picture.getFullPathName()));
    auto env = sandbox.environment();
    // Nothing listens there, so the snapshot's requests fail at once.
    env.addArray ({ "OSKEL_API=http://127.0.0.1:9", "OSKEL_SITE=http://127.0.0.1:9" });
    if (c.displaySet)
        env.add ("DISPLAY=" + display.name);

    // Takes the test run's own DISPLAY away, so a child that inherits this environment sees one
    // only if env adds it.
    ScopedEnv unset ("DISPLAY", nullptr);
    const auto result = runProcess (argv, env, 60000);

    ASSERT_TRUE (result.finished);
    EXPECT_EQ (result.exitCode, c.exitCode) << result.err;
    const auto version = sourceDir().getChildFile ("VERSION").loadFileAsString().trim();
    EXPECT_TRUE (juce::String (result.out).startsWith (juce::String (c.outStart).replace ("{VERSION}", version))) << result.out;
    // Picks out the two window cases. The remove case also exits with 1, but it reports on
    // standard output, so it belongs to the branch that wants standard error empty.
    if (c.exitCode == 1 && juce::String (c.outStart).isEmpty())
    {
        // One line, naming the variable a person has to set.
        const juce::String err (result.err);
        EXPECT_TRUE (err.contains ("DISPLAY")) << err;
        // The first newline must also be the last character, which allows exactly one line. An
        // empty text would pass this as -1 == -1, but the check for DISPLAY has already failed
        // then.
        EXPECT_EQ (err.indexOfChar ('\n'), err.length() - 1) << err;
        if (c.displaySet)
        {
            EXPECT_TRUE (err.contains (display.name)) << err;
        }
    }
    else
    {
        EXPECT_EQ (result.err, "");
    }
    EXPECT_EQ (display.visitors.load() > 0, c.reachesDisplay) << display.visitors.load() << " connections";
    if (! c.args.empty() && juce::String (c.args[0]) == "--snapshot")
    {
        EXPECT_TRUE (juce::ImageFileFormat::loadFrom (picture).isValid());
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P (Cases, WithoutADisplay, ::testing::Values (
    DisplayCase { "windowWithDisplayUnset", {}, false, 1, "", false },
    DisplayCase { "windowWithADisplayThatDoesNotAnswer", {}, true, 1, "", true },
    DisplayCase { "help", { "--help" }, true, 0, "Usage:\n  ruzaviz ", false },
    DisplayCase { "helpWithDisplayUnset", { "--help" }, false, 0, "Usage:\n  ruzaviz ", false },
    DisplayCase { "version", { "--version" }, true, 0, "{VERSION}\n", false },
    DisplayCase { "remove", { "--remove", "KV-Nothing" }, true, 1, "FAILED unknown product KV-Nothing\n", false },
    DisplayCase { "snapshot", { "--snapshot", "{PIC}" }, true, 0, "", false }),
    [] (const auto& param) { return std::string (param.param.label); });
// clang-format on

TEST (HelpText, ListsEveryModeOfTheCommandLine)
{
    const auto result = runProcess ({ appExecutable().getFullPathName(), "--help" });
    for (auto* mode : { "--install-zip PACKAGE.zip NAME", "--remove NAME", "--snapshot PICTURE.png", "--version" })
        EXPECT_TRUE (juce::String (result.out).contains (mode)) << mode;
}

namespace
{
/** A stand-in X server that takes every connection and never says a word. */
struct SilentDisplay
{
    SilentDisplay()
    {
        // Ports 6250 to 6349, a range apart from the one CountingDisplay searches.
        for (int number = 250; number < 350 && ! socket.isConnected(); ++number)
            if (socket.createListener (6000 + number, "127.0.0.1"))
                name = "127.0.0.1:" + juce::String (number);
        listener = std::thread ([this]
                                {
                                    // Accepted sockets are kept in held, because destroying one
                                    // would close the connection and the program would see a
                                    // hang-up, not silence.
                                    while (! stopping)
                                        if (socket.waitUntilReady (true, 50) == 1)
                                            if (auto* client = socket.waitForNextConnection())
                                                held.emplace_back (client); });
    }

    ~SilentDisplay()
    {
        stopping = true;
        // Until this join only the listener thread touches held, so the vector needs no lock.
        listener.join();
        socket.close();
    }

    juce::StreamingSocket socket;
    juce::String name;
    std::vector<std::unique_ptr<juce::StreamingSocket>> held;
    std::atomic<bool> stopping { false };
    std::thread listener;
};
} // namespace

TEST (SilentDisplayServer, TheWindowWaitsABoundedTimeAndSaysWhy)
{
    Sandbox sandbox;
    SilentDisplay display;
    ASSERT_TRUE (display.name.isNotEmpty()) << "no free loopback port for the stand-in display";
    auto env = sandbox.environment();
    env.addArray ({ "OSKEL_API=http://127.0.0.1:9", "OSKEL_SITE=http://127.0.0.1:9", "DISPLAY=" + display.name });
    // The 60 s limit lies well above the 10 s named in the expected message, so running into it
    // means the program's own timeout did not work.
    const auto result = runProcess ({ appExecutable().getFullPathName() }, env, 60000);

    ASSERT_TRUE (result.finished) << "the start hung on a display that never answers";
    EXPECT_EQ (result.exitCode, 1);
    const juce::String err (result.err);
    EXPECT_TRUE (err.contains ("(\"" + display.name + "\") took the connection but did not answer within 10 s")) << err;
    EXPECT_EQ (err.indexOfChar ('\n'), err.length() - 1) << err;
}
