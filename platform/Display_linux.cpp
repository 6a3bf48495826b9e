#include "platform/Display.h"

#include <condition_variable>
#include <cstdlib>
#include <dlfcn.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <mutex>
#include <string>
#include <thread>

namespace platform
{
namespace
{
bool hasUsableDisplay() { return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr; }

/** The framework reads DISPLAY once, when its desktop is first made, and takes ":0" when it
    is unset. A name without a display number is refused before any connection is tried; the
    variable is put back afterwards, so programs started later see what the user set. */
void makeDesktopWithoutAServer()
{
    const char* current = std::getenv ("DISPLAY");
    const bool wasSet = current != nullptr;
    const std::string saved = wasSet ? current : "";

    ::setenv ("DISPLAY", ":no-display", 1);
    juce::Desktop::getInstance();

    if (wasSet)
        ::setenv ("DISPLAY", saved.c_str(), 1);
    else
        ::unsetenv ("DISPLAY");
}

/** How long a display server that accepted the connection has to answer it. */
constexpr int displayAnswerTimeoutMs = 10000;

/** True when a connection to the display DISPLAY names comes back within the bound, accepted
    or refused; false when the server took the connection and never answered. The framework's
    own connection would wait for ever; this one runs on a thread of its own, left behind
    when it does not return (the process then ends). */
bool displayAnswersInTime (int timeoutMs)
{
    struct Probe
    {
        std::mutex lock;
        std::condition_variable changed;
        bool returned = false;
    };
    auto probe = std::make_shared<Probe>();
    try
    {
        std::thread ([probe]
                     {
                         using Open = void* (*) (const char*);
                         using Close = int (*) (void*);
                         if (void* library = ::dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL))
                         {
                             auto open = reinterpret_cast<Open> (::dlsym (library, "XOpenDisplay"));
                             auto close = reinterpret_cast<Close> (::dlsym (library, "XCloseDisplay"));
                             if (open != nullptr && close != nullptr)
                                 if (void* display = open (nullptr))
                                     close (display);
                         }
                         std::lock_guard<std::mutex> hold (probe->lock);
                         probe->returned = true;
                         probe->changed.notify_all(); })
            .detach();
    }
    catch (const std::system_error&)
    {
        return true;
    }
    std::unique_lock<std::mutex> hold (probe->lock);
    return probe->changed.wait_for (hold, std::chrono::milliseconds (timeoutMs), [&probe]
                                    { return probe->returned; });
}

bool displayNamed()
{
    const char* name = std::getenv ("DISPLAY");
    return name != nullptr && *name != 0;
}
} // namespace

void openNoDisplay() { makeDesktopWithoutAServer(); }

juce::String openNamedDisplay()
{
    if (! displayNamed())
    {
        makeDesktopWithoutAServer();
        return "ruzaviz: no display to open the window on (DISPLAY is not set); see ruzaviz --help for what runs without one";
    }
    if (! displayAnswersInTime (displayAnswerTimeoutMs))
        return "ruzaviz: the display DISPLAY names (\"" + juce::String::fromUTF8 (std::getenv ("DISPLAY"))
               + "\") took the connection but did not answer within " + juce::String (displayAnswerTimeoutMs / 1000)
               + " s, so the window cannot open; see ruzaviz --help for what runs without one";
    if (! hasUsableDisplay())
        return "ruzaviz: cannot open the display DISPLAY names (\"" + juce::String::fromUTF8 (std::getenv ("DISPLAY"))
               + "\"), so the window cannot open; see ruzaviz --help for what runs without one";
    return {};
}
} // namespace platform
