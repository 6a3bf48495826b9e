#include <gtest/gtest.h>

#include "platform/Browser.h"
#include "platform/SetupProgram.h"
#include "support/TestSupport.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace testsupport;

namespace
{
/** A program of ours that starts another: the web browser's opener, or a setup program. */
struct Starter
{
    const char* name;
    bool (*start) (const juce::File& script);
};

void PrintTo (const Starter& s, std::ostream* os) { *os << s.name; }

bool startOpener (const juce::File& script)
{
    const ScopedEnv path ("PATH", (script.getParentDirectory().getFullPathName() + ":/usr/bin:/bin").toRawUTF8());
    return platform::openInBrowser ("http://127.0.0.1/page");
}

bool startSetup (const juce::File& script) { return platform::startSetupProgram (script, { "--unattended" }) != nullptr; }

const Starter starters[] = { { "BrowserOpener", startOpener }, { "SetupProgram", startSetup } };

class StartedPrograms : public ::testing::TestWithParam<Starter>
{
};
} // namespace

TEST_P (StartedPrograms, GetNoDescriptorOfTheAppBesideTheStandardStreams)
{
    TempFolder temp;
    const auto listing = temp.file ("descriptors.txt");
    const auto script = temp.file (juce::String (GetParam().name) == "BrowserOpener" ? "xdg-open" : "setup.run");
    // The descriptors of the shell that runs the script, each with what it names; the
    // shell's own copy of its script is marked to close and is never handed on.
    ASSERT_TRUE (script.replaceWithText ("#!/bin/sh\nls -l /proc/$$/fd > '" + listing.getFullPathName() + ".part'\nmv '"
                                             + listing.getFullPathName() + ".part' '" + listing.getFullPathName() + "'\n",
                                         false, false, "\n"));
    ASSERT_TRUE (script.setExecutePermission (true));

    // Open as the app's are: a connection's socket and a file, not marked to close on a start.
    int pair[2] = { -1, -1 };
    ASSERT_EQ (socketpair (AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const int file = open (temp.file ("planted-descriptor").getFullPathName().toRawUTF8(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE (file, 0);
    const bool started = GetParam().start (script);
    close (pair[0]);
    close (pair[1]);
    close (file);

    ASSERT_TRUE (started);
    ASSERT_TRUE (pumpUntil ([&]
                            { return listing.existsAsFile(); },
                            30000));
    const auto seen = listing.loadFileAsString();
    EXPECT_FALSE (seen.contains ("socket:")) << seen;
    EXPECT_FALSE (seen.contains ("planted-descriptor")) << seen;
}

INSTANTIATE_TEST_SUITE_P (Table, StartedPrograms, ::testing::ValuesIn (starters),
                          [] (const auto& tested)
                          { return std::string (tested.param.name); });
