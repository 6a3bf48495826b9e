/*
 * Runs network tasks on threads of their own and lets them answer on the message thread. start()
 * gives each task a client, a done flag and a copy of the delivery guard, after joining the
 * threads whose flag is set. The task list has no lock and belongs to the owning thread; a task's
 * thread works with its client, guard copy and flag instead.
 */
#include "network/BackgroundRequest.h"

#include <juce_events/juce_events.h>
#include <system_error>

namespace network
{
BackgroundRequest::~BackgroundRequest()
{
    stop();
}

void BackgroundRequest::stop()
{
    // The guard is cut first, so that nothing a task posts while it is being aborted gets through.
    // Aborting every client before the first join lets the tasks wind down together.
    delivering.cut();
    for (auto& t : tasks)
        t.client->abort();
    for (auto& t : tasks)
        if (t.thread.joinable())
            t.thread.join();
    tasks.clear();
}

void BackgroundRequest::abortAll()
{
    for (auto& t : tasks)
        t.client->abort();
}

void BackgroundRequest::reapFinished()
{
    for (auto it = tasks.begin(); it != tasks.end();)
    {
        if (it->done->load())
        {
            it->thread.join();
            it = tasks.erase (it);
        }
        else
            ++it;
    }
}

void BackgroundRequest::post (std::function<void()> call) const
{
    delivering.post (std::move (call));
}

int BackgroundRequest::running() const
{
    int count = 0;
    for (auto& t : tasks)
        count += t.done->load() ? 0 : 1;
    return count;
}

bool BackgroundRequest::start (Task task)
{
    reapFinished();
    if (delivering.isCut())
        delivering.renew();

    Running r;
    r.client = std::make_unique<HttpClient>();
    r.done = std::make_shared<std::atomic<bool>> (false);
    Post post = [guard = delivering] (std::function<void()> call)
    { guard.post (std::move (call)); };
    try
    {
        // The raw client pointer stays valid when `r` moves into the list: the unique_ptr hands
        // over the same object, which is destroyed only after the join.
        r.thread = std::thread ([t = std::move (task), c = r.client.get(), post, done = r.done]() mutable
                                {
                                    t (*c, post);
                                    // What the task captured (callbacks, safe pointers) goes where it came from.
                                    // Not through the guard: a cut guard would drop it here, on this thread.
                                    auto spent = std::make_shared<Task> (std::move (t));
                                    juce::MessageManager::callAsync ([spent] {});
                                    // Set last, so reapFinished() joins only threads with nothing
                                    // left to do but return.
                                    done->store (true); });
    }
    catch (const std::system_error&)
    {
        return false;
    }
    tasks.push_back (std::move (r));
    return true;
}
} // namespace network
