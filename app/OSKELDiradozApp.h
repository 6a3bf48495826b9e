#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "app/WindowScaleFollower.h"

class MainComponent;
struct Look;
namespace platform
{
class QuitSignals;
class WindowDoorbell;
class WindowLock;
} // namespace platform

namespace app
{
/** The process: chooses the mode from the command line, owns the look, the window
    (interactive mode) or the off-screen content (snapshot mode), and tears them
    down in reverse order. Everything here runs on the message thread. */
class OSKELDiradozApp : public juce::JUCEApplication
{
public:
    OSKELDiradozApp();
    ~OSKELDiradozApp() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;
    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void systemRequestedQuit() override;

    /** A second start of the window (its command line is not used): the open window comes
        to the front, out of the minimised state. */
    void anotherInstanceStarted (const juce::String& commandLine) override;

    struct Window : juce::DocumentWindow
    {
        Window();
        void closeButtonPressed() override;

        /** Started once the window is on screen with its content. */
        std::unique_ptr<WindowScaleFollower> scaleFollower;
    };

    /** The unattended modes run in their own process even while a window is open:
        handing them to the running instance would report success for work never done. */
    static bool isUnattendedMode (const juce::String& commandLine);

private:
    /** Takes this user's one-window lock; false (the start then ends, having raised the open
        window or said why not) when the window cannot be this process's. */
    bool claimTheWindow();

    /** Makes the framework's desktop once, on a display only where the mode shows one. */
    void openDisplay (const juce::String& commandLine);
    void showWindow();

    bool displayOpened = false;
    juce::String displayProblem;
    std::unique_ptr<MainComponent> snapshotContent;
    std::unique_ptr<Look> look;
    std::unique_ptr<Window> mainWindow;
    std::unique_ptr<platform::WindowLock> windowLock;
    std::unique_ptr<platform::WindowDoorbell> doorbell;
    std::unique_ptr<platform::QuitSignals> quitSignals;
};
} // namespace app
