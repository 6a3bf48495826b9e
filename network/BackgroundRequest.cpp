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
    if (delivering != nullptr)
        delivering->store (false);
    delivering.reset();
    for (auto& t : tasks)
        t.client->abort();
    for (auto& t : tasks)
        if (t.thread.joinable())
            t.thread.join();
    tasks.clear();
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
    if (delivering == nullptr)
        delivering = std::make_shared<std::atomic<bool>> (true);

    Running r;
    r.client = std::make_unique<HttpClient>();
    r.done = std::make_shared<std::atomic<bool>> (false);
    Post post = [flag = delivering] (std::function<void()> call)
    {
        juce::MessageManager::callAsync ([flag, call = std::move (call)]
                                         {
                                             if (flag->load())
                                                 call(); });
    };
    try
    {
        r.thread = std::thread ([t = std::move (task), c = r.client.get(), post, done = r.done]() mutable
                                {
                                    t (*c, post);
                                    // What the task captured (callbacks, safe pointers) goes where it came from.
                                    auto spent = std::make_shared<Task> (std::move (t));
                                    juce::MessageManager::callAsync ([spent] {});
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
