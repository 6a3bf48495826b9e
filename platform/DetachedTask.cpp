#include "platform/DetachedTask.h"

#include <system_error>
#include <thread>

namespace platform
{
bool launchDetached (std::function<void()> task)
{
    try
    {
        std::thread (std::move (task)).detach();
        return true;
    }
    catch (const std::system_error&)
    {
        return false;
    }
}
} // namespace platform
