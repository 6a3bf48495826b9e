/*
 * Runs tasks on detached threads and keeps one process-wide count of them, so that a caller can
 * wait for the count to reach zero. The mutex guards the count, and the condition variable
 * announces each task that ends.
 */
#include "platform/DetachedTask.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace platform
{
namespace
{
// Never destroyed: a detached task may still be ending while the process's statics go.
struct RunningTasks
{
    std::mutex lock;
    std::condition_variable ended;
    int count = 0;
};

RunningTasks& runningTasks()
{
    static auto* tasks = new RunningTasks();
    return *tasks;
}
} // namespace

bool launchDetached (std::function<void()> task)
{
    auto& tasks = runningTasks();
    {
        // Counted before the thread exists, so a wait that begins right after the launch can't
        // miss a task that has not yet started.
        const std::lock_guard<std::mutex> guard (tasks.lock);
        ++tasks.count;
    }
    try
    {
        std::thread ([t = std::move (task), &tasks]
                     {
                         t();
                         const std::lock_guard<std::mutex> guard (tasks.lock);
                         --tasks.count;
                         tasks.ended.notify_all(); })
            .detach();
        return true;
    }
    catch (const std::system_error&)
    {
        const std::lock_guard<std::mutex> guard (tasks.lock);
        --tasks.count;
        return false;
    }
}

bool waitForDetachedTasks (int timeoutMs)
{
    auto& tasks = runningTasks();
    std::unique_lock<std::mutex> guard (tasks.lock);
    // Returns at once when the count is already zero; the condition also covers spurious wakes.
    return tasks.ended.wait_for (guard, std::chrono::milliseconds (timeoutMs), [&tasks]
                                 { return tasks.count == 0; });
}
} // namespace platform
