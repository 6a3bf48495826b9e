#include "platform/SetupProgram.h"

// What every system shares; each system's own half is in SetupProgram_linux.cpp and
// SetupProgram_windows.cpp.
namespace platform
{
bool looksLikeSetupProgram (const juce::File& program)
{
    juce::FileInputStream in (program);
    char head[4] = {};
    if (! in.openedOk() || in.read (head, sizeof (head)) < 2)
        return false;
    return startsAsProgram (head);
}
} // namespace platform
