#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>

namespace core
{
/*  Carries results from a worker to the message thread for as long as their receiver lives.

    The receiver owns one guard and calls `cut` in its destructor, before its own members go
    away. A result posted after that, or posted earlier and still queued, is
    dropped on the message thread without being run, so a worker that finishes while its
    window closes never reaches freed memory. Copies share one state: a worker can hold a
    copy past its owner's end.
*/
class ReceiverGuard
{
public:
    ReceiverGuard();
    ~ReceiverGuard();

    ReceiverGuard (const ReceiverGuard&) = default;
    ReceiverGuard& operator= (const ReceiverGuard&) = default;

    // Any thread. Runs `result` on the message thread unless the guard was cut by then.
    void post (std::function<void()> result) const;

    // Results queued or posted from now on are dropped. Idempotent; any thread.
    void cut() const noexcept;

    bool isCut() const noexcept;

    // A new state: results posted through earlier copies are dropped, later ones run.
    // For a receiver that abandons one job's results but keeps receiving the next job's.
    void renew();

private:
    std::shared_ptr<std::atomic<bool>> live;
};
} // namespace core
