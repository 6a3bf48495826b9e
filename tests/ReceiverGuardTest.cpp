#include "core/ReceiverGuard.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <thread>

using core::ReceiverGuard;

// The window's workers finish on their own threads while the window may be closing: what
// they posted must run while the receiver lives and never after it cut the guard, even when
// the result was already queued.
TEST (ReceiverGuard, RunsResultsOnlyWhileTheReceiverLives)
{
    ReceiverGuard guard;
    int delivered = 0;
    std::thread worker ([copy = guard, &delivered]
                        { copy.post ([&delivered]
                                     {
                                         EXPECT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
                                         ++delivered; }); });
    worker.join();
    EXPECT_TRUE (testsupport::pumpUntil ([&]
                                         { return delivered == 1; }));

    guard.post ([&delivered]
                { ++delivered; }); // queued, then the receiver goes
    guard.cut();
    guard.post ([&delivered]
                { ++delivered; });
    ASSERT_TRUE (testsupport::pumpPosted());
    EXPECT_EQ (delivered, 1);
    EXPECT_TRUE (guard.isCut());
}

TEST (ReceiverGuard, RenewDropsTheAbandonedJobsResultsOnly)
{
    ReceiverGuard guard;
    const auto abandonedJob = guard;
    std::vector<int> delivered;
    abandonedJob.post ([&delivered]
                       { delivered.push_back (1); });
    guard.renew();
    abandonedJob.post ([&delivered]
                       { delivered.push_back (2); });
    guard.post ([&delivered]
                { delivered.push_back (3); });
    EXPECT_TRUE (testsupport::pumpUntil ([&]
                                         { return ! delivered.empty(); }));
    ASSERT_TRUE (testsupport::pumpPosted());
    EXPECT_EQ (delivered, std::vector<int> { 3 });
}
