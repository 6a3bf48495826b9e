/*
 * Shares one virtual display among a suite's tests and decides for each test whether it can run.
 * The display lives in a static pointer from suite set-up to tear-down, while the locks belong to
 * the single fixture object.
 */
#include "support/WindowTestFixture.h"

namespace testsupport
{
VirtualDisplay* WindowTestFixture::display = nullptr;

void WindowTestFixture::SetUpTestSuite() { display = new VirtualDisplay(); }

void WindowTestFixture::TearDownTestSuite()
{
    delete display;
    display = nullptr;
}

void WindowTestFixture::prepareWindowTest()
{
    // Missing tools also leave the display without a server, so this comes first and skips where
    // the next check would fail.
    if (! VirtualDisplay::toolsInstalled())
        GTEST_SKIP() << "Xvfb, xdotool and xwininfo are needed (scripts/install-deps installs them)";
    ASSERT_TRUE (display != nullptr && display->isRunning()) << "no free display number for Xvfb";
    if (privateLocks.active())
        return;
    machineLock = std::make_unique<MachineWideTestLock>();
    ASSERT_TRUE (machineLock->held) << "another window test kept the machine-wide test lock for five minutes";
    // Asked with the machine lock held, so a test waiting its turn is not mistaken for an outside
    // window.
    if (auto holder = instanceLockHolder())
        GTEST_SKIP() << "an OSKEL AUDIO Ruzaviz window (process " << holder << ") is open on this machine, and "
                     << "without the right to make a mount namespace the tests cannot get a single-instance "
                     << "lock of their own";
}
} // namespace testsupport
