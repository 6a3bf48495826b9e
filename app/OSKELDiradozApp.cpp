#include "app/OSKELDiradozApp.h"

#include <cstdio>
#include <cstdlib>

#include "app/CommandLine.h"
#include "app/HelpText.h"
#include "app/SnapshotMode.h"
#include "core/SupportLog.h"
#include "install/PackageDownload.h"
#include "platform/Display.h"
#include "platform/Environment.h"
#include "platform/QuitSignals.h"
#include "platform/WindowDoorbell.h"
#include "platform/WindowHints.h"
#include "ui/main/MainComponent.h"
#include "ui/style/Look.h"
#include "update/Updater.h"
#include "version/AppVersion.h"

namespace app
{
OSKELDiradozApp::OSKELDiradozApp() = default;
OSKELDiradozApp::~OSKELDiradozApp() = default;

const juce::String OSKELDiradozApp::getApplicationName() { return RUZAVIZ_APP_NAME; }
const juce::String OSKELDiradozApp::getApplicationVersion() { return version::appVersion(); }

bool OSKELDiradozApp::isUnattendedMode (const juce::String& commandLine)
{
    return commandLine.startsWith ("--install-zip ") || commandLine.startsWith ("--remove ")
           || commandLine.startsWith ("--check ") || commandLine.startsWith ("--snapshot ");
}

void OSKELDiradozApp::openDisplay (const juce::String& commandLine)
{
    if (displayOpened)
        return;
    displayOpened = true;

    // Only the window and the account menu's picture show anything on a screen.
    const bool menuPicture = commandLine.startsWith ("--snapshot ")
                             && snapshotPlan ([] (const juce::String& name)
                                              { return platform::environmentVariable (name); })
                                    .menuRun;
    if (isUnattendedMode (commandLine) && ! menuPicture)
        platform::openNoDisplay();
    else
        displayProblem = platform::openNamedDisplay();
}

bool OSKELDiradozApp::moreThanOneInstanceAllowed()
{
    const auto commandLine = getCommandLineParameters();
    if (isInformationRequest (commandLine) || commandLineMistake (commandLine).isNotEmpty())
        return true;

    // A start without a usable display reports that, rather than ending silently because a
    // window is open somewhere else.
    openDisplay (commandLine);
    if (isUnattendedMode (commandLine) || displayProblem.isNotEmpty())
        return true;

    // Our own lock, in the user's own folder, decides in `initialise`.
    if (platform::WindowLock::replacesFrameworkRule())
        return true;

    // A window is open already: it comes to the front before this start ends (the
    // framework then finds its lock taken and ends this process).
    platform::WindowDoorbell::ring (5000);
    return false;
}

bool OSKELDiradozApp::claimTheWindow()
{
    windowLock = std::make_unique<platform::WindowLock>();
    if (windowLock->isTaken())
        return true;

    juce::String problem = windowLock->problem();
    if (windowLock->isHeldElsewhere())
    {
        // The open window comes to the front, and this start ends without a word.
        juce::String why;
        if (platform::WindowDoorbell::ring (5000, &why))
        {
            core::SupportLog::add ("second start: the open window came to the front");
            return false;
        }
        problem = "ruzaviz: a window of " RUZAVIZ_APP_NAME " is open already, but it could not be brought to the front: " + why;
    }
    core::SupportLog::add ("error: " + problem);
    std::fprintf (stderr, "%s\n", problem.toRawUTF8());
    std::fflush (stderr);
    setApplicationReturnValue (1);
    return false;
}

void OSKELDiradozApp::anotherInstanceStarted (const juce::String&) { showWindow(); }

void OSKELDiradozApp::showWindow()
{
    if (mainWindow != nullptr)
        platform::bringToFront (*mainWindow);
}

void OSKELDiradozApp::initialise (const juce::String& commandLine)
{
    if (isInformationRequest (commandLine))
    {
        std::fputs (informationText (commandLine).toRawUTF8(), stdout);
        std::fflush (stdout);
        quit();
        return;
    }

    if (const auto mistake = commandLineMistake (commandLine); mistake.isNotEmpty())
    {
        std::fputs (mistake.toRawUTF8(), stderr);
        std::fflush (stderr);
        setApplicationReturnValue (2);
        quit();
        return;
    }

    openDisplay (commandLine);
    core::SupportLog::add ("start " RUZAVIZ_APP_NAME " " + juce::String (version::appVersion()) + ", "
                           + (isUnattendedMode (commandLine) ? commandLine.upToFirstOccurrenceOf (" ", false, false) : juce::String ("window")));
    if (displayProblem.isNotEmpty())
    {
        core::SupportLog::add ("error: " + displayProblem);
        std::fprintf (stderr, "%s\n", displayProblem.toRawUTF8());
        std::fflush (stderr);
        setApplicationReturnValue (1);
        quit();
        return;
    }

    look = std::make_unique<Look>();
    juce::LookAndFeel::setDefaultLookAndFeel (look.get());

    if (commandLine.startsWith ("--install-zip ") || commandLine.startsWith ("--remove ")
        || commandLine.startsWith ("--check "))
    {
        setApplicationReturnValue (runPackageOperation (commandLine));
        quit();
        return;
    }

    // A session that logs out, or a `kill`, ends the window and the picture as a close does.
    quitSignals = std::make_unique<platform::QuitSignals> ([this]
                                                           {
                                                               core::SupportLog::add ("asked to end by the system");
                                                               systemRequestedQuit(); });

    if (commandLine.startsWith ("--snapshot "))
    {
        snapshotContent = startSnapshotMode (commandLine.substring (11));
        return;
    }

    if (! claimTheWindow())
    {
        quit();
        return;
    }
    // The one window of this user: no download of ours is under way anywhere.
    update::Updater::removeLeftoverDownloads();
    install::PackageDownload::removeLeftoverPackages();

    auto content = std::make_unique<MainComponent>();
    WindowScaleFollower::applyDesktopScale ({ content->getWidth(), content->getHeight() });
    auto window = std::make_unique<Window>();
    window->setUsingNativeTitleBar (true);
    window->setContentOwned (content.release(), true);
    window->setResizable (false, false);
    window->centreWithSize (window->getWidth(), window->getHeight());
    window->setVisible (true);
    platform::holdWindowSize (*window);
    window->scaleFollower = std::make_unique<WindowScaleFollower> (*window);
    mainWindow = std::move (window);
    doorbell = std::make_unique<platform::WindowDoorbell> ([this]
                                                           { showWindow(); });
}

void OSKELDiradozApp::shutdown()
{
    quitSignals.reset();
    doorbell.reset();
    mainWindow.reset();
    windowLock.reset();
    snapshotContent.reset();
    // Without a look nothing asked for the desktop, and asking now would reach for a display.
    if (look != nullptr)
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    look.reset();
}

void OSKELDiradozApp::systemRequestedQuit() { quit(); }

OSKELDiradozApp::Window::Window()
    : juce::DocumentWindow (RUZAVIZ_APP_NAME, juce::Colour (0xff0f0f11),
                            juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, true)
{
    // The window passes the keyboard focus on to its content, whose Tab order it is.
    setWantsKeyboardFocus (false);
}

void OSKELDiradozApp::Window::closeButtonPressed()
{
    if (auto* app = juce::JUCEApplication::getInstance())
        app->systemRequestedQuit();
}
} // namespace app
