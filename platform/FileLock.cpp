/*
 * Supplies the default stop check by asking the framework about the current thread.
 */
#include "platform/FileLock.h"

namespace platform
{
bool FileLock::callingThreadShouldExit()
{
    return juce::Thread::currentThreadShouldExit();
}
} // namespace platform
