#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "core/ReceiverGuard.h"
#include "network/HttpClient.h"

namespace network
{
/** Network tasks, each on a thread of its own, which this object stops and joins: nothing
    it started outlives it. `start`, `stop` and the destructor belong to the message thread
    (or to whichever single thread owns the object).

    A task gets its own client to send its requests with, and a `post` function that hands
    a call to the message thread; posted calls are dropped once `stop` has begun. */
class BackgroundRequest
{
public:
    using Post = std::function<void (std::function<void()> call)>;
    using Task = std::function<void (HttpClient& client, const Post& post)>;

    BackgroundRequest() = default;
    ~BackgroundRequest();

    /** Starts `task` beside any still running; false when no thread could be made (the
        task then never runs). */
    bool start (Task task);

    /** Aborts every running task's requests and waits for their threads; every call they
        posted that has not run yet is dropped. */
    void stop();

    /** Aborts every running task's requests without waiting for their threads, which the
        next `start`, `stop` or the destructor joins; their posts are still delivered. */
    void abortAll();

    /** Hands `call` to the message thread through the same guard as the tasks' posts: for
        a result that has to arrive even though no task could be started. Dropped once
        `stop` has begun. */
    void post (std::function<void()> call) const;

    /** The number of tasks that have not returned yet. */
    int running() const;

private:
    struct Running
    {
        std::unique_ptr<HttpClient> client;
        std::shared_ptr<std::atomic<bool>> done;
        std::thread thread;
    };
    void reapFinished();

    std::vector<Running> tasks;
    // Cut by `stop`; renewed by the next `start`, so that the next task's posts are delivered.
    core::ReceiverGuard delivering;

    BackgroundRequest (const BackgroundRequest&) = delete;
    BackgroundRequest& operator= (const BackgroundRequest&) = delete;
};
} // namespace network
