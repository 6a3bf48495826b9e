#include "platform/WindowDoorbell.h"

#include <windows.h>

namespace platform
{
// The framework hands a second start's command line to the running instance by itself,
// so there is no bell to listen on.
struct WindowDoorbell::Listener
{
};

WindowDoorbell::WindowDoorbell (std::function<void()>) {}
WindowDoorbell::~WindowDoorbell() = default;

WindowLock::WindowLock() : taken (true) {}
WindowLock::~WindowLock() = default;
bool WindowLock::replacesFrameworkRule() { return false; }

bool WindowDoorbell::ring (int, juce::String*)
{
    // The framework's own message to the running instance does the ringing; this only lets
    // that instance take the foreground, which the system refuses a background process.
    AllowSetForegroundWindow (ASFW_ANY);
    return false;
}
} // namespace platform
