#include "app/OSKELDiradozApp.h"

#include <cstdio>
#include <cstdlib>

#include "app/CommandLine.h"
#include "app/SnapshotMode.h"
#include "platform/WindowHints.h"
#include "ui/main/MainComponent.h"
#include "ui/style/Look.h"

OSKELDiradozApp::OSKELDiradozApp() = default;
OSKELDiradozApp::~OSKELDiradozApp() = default;

const juce::String OSKELDiradozApp::getApplicationName() { return RUZAVIZ_APP_NAME; }
const juce::String OSKELDiradozApp::getApplicationVersion() { return RUZAVIZ_VERSION; }

bool OSKELDiradozApp::isUnattendedMode (const juce::String& commandLine)
{
    return commandLine.startsWith ("--install-zip ") || commandLine.startsWith ("--remove ")
           || commandLine.startsWith ("--snapshot ");
}

bool OSKELDiradozApp::moreThanOneInstanceAllowed()
{
    return isUnattendedMode (getCommandLineParameters());
}

void OSKELDiradozApp::initialise (const juce::String& commandLine)
{
    look = std::make_unique<Look>();
    juce::LookAndFeel::setDefaultLookAndFeel (look.get());

    if (commandLine.startsWith ("--install-zip ") || commandLine.startsWith ("--remove "))
    {
        setApplicationReturnValue (runPackageOperation (commandLine));
        quit();
        return;
    }

    if (commandLine.startsWith ("--snapshot "))
    {
        snapshotContent = startSnapshotMode (commandLine.substring (11));
        return;
    }

    auto window = std::make_unique<Window>();
    window->setUsingNativeTitleBar (true);
    window->setContentOwned (new MainComponent(), true);
    window->setResizable (false, false);
    window->centreWithSize (window->getWidth(), window->getHeight());
    window->setVisible (true);
    platform::holdWindowSize (*window);
    mainWindow = std::move (window);
}

void OSKELDiradozApp::shutdown()
{
    mainWindow.reset();
    snapshotContent.reset();
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    look.reset();
}

void OSKELDiradozApp::systemRequestedQuit() { quit(); }

OSKELDiradozApp::Window::Window()
    : juce::DocumentWindow (RUZAVIZ_APP_NAME, juce::Colour (0xff0f0f11),
                            juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, true)
{
}

void OSKELDiradozApp::Window::closeButtonPressed()
{
    if (auto* app = juce::JUCEApplication::getInstance())
        app->systemRequestedQuit();
}
