#pragma once

#include <gtest/gtest.h>
#include <memory>

#include "support/InstanceLock.h"
#include "support/VirtualDisplay.h"

namespace testsupport
{
/** The common ground of the tests that run the real program's window: one virtual display
    for the suite, and a single-instance lock of the tests' own (a private /var/tmp where the
    tests may make a mount namespace; elsewhere they take turns, and skip while a window
    outside the tests holds the lock). A derived fixture's `SetUp` calls `prepareWindowTest`
    first and returns when it skipped or failed. */
struct WindowTestFixture : ::testing::Test
{
    static void SetUpTestSuite();
    static void TearDownTestSuite();

    void prepareWindowTest();
    bool windowTestPrepared() const { return ! IsSkipped() && ! HasFatalFailure(); }

    static VirtualDisplay* display;
    PrivateLockFolder privateLocks;
    std::unique_ptr<MachineWideTestLock> machineLock;
};
} // namespace testsupport
