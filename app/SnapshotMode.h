#pragma once

#include <functional>
#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>

class MainComponent;

namespace app
{
/** Which scripted steps a snapshot run takes, from the environment as it stands when the
    mode starts. A variable counts as set when it is not empty. */
struct SnapshotPlan
{
    bool menuRun = false;     // OSKEL_AUTOMENU: open the account menu and take its picture
    bool autoUpdate = false;  // OSKEL_AUTOUPDATE: start the self-update after 3 s
    bool autoInstall = false; // OSKEL_AUTOINSTALL: click "Install all" after 3 s
    int pictureDelayMs = 4500;
};

/** The wait before the picture of an install or a real update run. A whole number of
    milliseconds from 1 to this in OSKEL_SNAPSHOT_LONG_WAIT_MS takes its place (the tests
    shorten the minute that way); any other text counts as unset. */
constexpr int snapshotLongWaitMs = 60000;

/** `environment` returns a variable's value, empty when it is unset. */
SnapshotPlan snapshotPlan (const std::function<juce::String (const juce::String& name)>& environment);

/** The output file of "--snapshot PATH": the rest of the text unquoted, not split and not
    trimmed, relative to the working folder. The null file when no path is left. */
juce::File snapshotFile (const juce::String& pathText);

/** Draws the component's whole area at twice its size, with an alpha channel, and writes it
    as PNG over any existing file. False (and no file) when it cannot be written. */
bool saveSnapshot (juce::Component& component, const juce::File& file);

/** Builds the main component off-screen and schedules the scripted steps and the picture,
    after which the application quits; `pathText` is the parameter text after "--snapshot ".
    Message thread. The scheduled steps hold weak references, so a component deleted early
    (the application quitting for another reason) makes them do nothing. */
std::unique_ptr<MainComponent> startSnapshotMode (const juce::String& pathText);
} // namespace app
