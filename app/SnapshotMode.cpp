/*
 * Turns the path text and a few environment variables into one timed, off-screen run that ends
 * with a PNG and the application quitting. startSnapshotMode settles the plan once, builds the
 * content and queues timers; nothing is drawn until they fire on the message thread. A menu run
 * goes its own way and pictures the menu's window, while the other runs draw the main content. The
 * caller has to keep the returned component alive until the picture, since the timers reach it
 * only through a safe pointer.
 */
#include "app/SnapshotMode.h"

#include "platform/Environment.h"
#include "ui/main/MainComponent.h"

namespace app
{
static int longWait (const juce::String& text)
{
    // The length check comes before the conversion, so a long row of digits cannot overflow the
    // int; five characters are enough for 60000.
    if (text.isEmpty() || text.length() > 5 || ! text.containsOnly ("0123456789"))
        return snapshotLongWaitMs;
    const int ms = text.getIntValue();
    // "0" and "99999" pass the text check but fall outside the range, so they give the full
    // minute; "1500" gives 1500.
    return (ms >= 1 && ms <= snapshotLongWaitMs) ? ms : snapshotLongWaitMs;
}

SnapshotPlan snapshotPlan (const std::function<juce::String (const juce::String&)>& environment)
{
    auto isSet = [&] (const char* name)
    { return environment (name).isNotEmpty(); };

    SnapshotPlan plan;
    plan.menuRun = isSet ("OSKEL_AUTOMENU");
    // Returning here leaves the update and install flags false even when their variables are set,
    // so a menu run never mixes with them.
    if (plan.menuRun)
        return plan;

    plan.autoUpdate = isSet ("OSKEL_AUTOUPDATE");
    plan.autoInstall = isSet ("OSKEL_AUTOINSTALL");
    // A dry-run update keeps the short delay: it starts at 3000 ms and the picture follows at 4500
    // ms.
    const bool longUpdate = plan.autoUpdate && ! isSet ("OSKEL_UPDATE_DRYRUN");
    plan.pictureDelayMs = (plan.autoInstall || longUpdate) ? longWait (environment ("OSKEL_SNAPSHOT_LONG_WAIT_MS")) : 4500;
    return plan;
}

juce::File snapshotFile (const juce::String& pathText)
{
    const auto path = pathText.unquoted();
    if (path.isEmpty())
        return {};
    // An absolute path replaces the working folder; only a relative one is joined to it.
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

bool saveSnapshot (juce::Component& component, const juce::File& file)
{
    if (file == juce::File() || component.getWidth() <= 0 || component.getHeight() <= 0)
        return false;

    // Always with an alpha channel: what the component leaves unpainted stays transparent.
    const float scale = 2.0f;
    // The last argument clears the pixels first. A 300 x 200 component gives a 600 x 400 image.
    juce::Image image (juce::Image::ARGB, juce::roundToInt (scale * (float) component.getWidth()),
                       juce::roundToInt (scale * (float) component.getHeight()), true);
    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        component.paintEntireComponent (g, true);
    }

    // A file output stream on an existing file continues at its end, so without this the new PNG
    // would land behind the old one.
    file.deleteFile();
    bool written = false;
    {
        juce::FileOutputStream out (file, 16384);
        if (out.failedToOpen())
            return false;
        written = juce::PNGImageFormat().writeImageToStream (image, out);
        // Buffered bytes may fail only now, for instance on a full disk, so the status is read
        // after the flush.
        out.flush();
        written = written && out.getStatus().wasOk();
    }
    // A half-written picture is worse than none.
    if (! written)
        file.deleteFile();
    return written;
}

static void focusNewestWindow()
{
    auto& desktop = juce::Desktop::getInstance();
    if (desktop.getNumComponents() > 0)
        if (auto* peer = desktop.getComponent (desktop.getNumComponents() - 1)->getPeer())
            peer->grabFocus();
}

// Ends the run whether or not a menu window was there to draw.
static void takeMenuPicture (const juce::File& file)
{
    auto& desktop = juce::Desktop::getInstance();
    if (desktop.getNumComponents() > 0)
    {
        if (auto* menuWindow = desktop.getComponent (desktop.getNumComponents() - 1))
        {
            // Without a compositing window manager the framework makes menu windows opaque
            // and fills them white first; drawn translucent, the corners outside the rounded
            // panel stay transparent as on a system with translucent windows.
            menuWindow->setOpaque (false);
            saveSnapshot (*menuWindow, file);
        }
    }
    // Only after the picture, because dismissing takes the menu's window away.
    juce::PopupMenu::dismissAllActiveMenus();
    juce::JUCEApplicationBase::quit();
}

std::unique_ptr<MainComponent> startSnapshotMode (const juce::String& pathText)
{
    const auto file = snapshotFile (pathText);
    auto content = std::make_unique<MainComponent>();
    juce::Component::SafePointer<MainComponent> main (content.get());
    const auto plan = snapshotPlan ([] (const juce::String& name)
                                    { return platform::environmentVariable (name); });

    if (plan.menuRun)
    {
        juce::Timer::callAfterDelay (2500,
                                     [main]
                                     {
                                         if (main == nullptr)
                                             return;
                                         main->openAccountMenu();
                                         // Runs after the menu has opened: a menu closes itself at once
                                         // while no window of the process has the focus, and
                                         // off-screen there is none unless the menu takes it.
                                         juce::MessageManager::callAsync ([]
                                                                          { focusNewestWindow(); });
                                     });
        // Leaves 1.5 s after the opening at 2500 ms for the menu to appear and take the focus.
        juce::Timer::callAfterDelay (4000, [file]
                                     { takeMenuPicture (file); });
        return content;
    }

    if (plan.autoUpdate)
        juce::Timer::callAfterDelay (3000,
                                     [main]
                                     {
                                         if (main != nullptr)
                                             main->startOfferedUpdate();
                                     });
    if (plan.autoInstall)
        juce::Timer::callAfterDelay (3000,
                                     [main]
                                     {
                                         if (main != nullptr)
                                             main->clickInstallAll();
                                     });

    juce::Timer::callAfterDelay (plan.pictureDelayMs,
                                 [main, file]
                                 {
                                     if (main != nullptr)
                                         saveSnapshot (*main, file);
                                     // Outside the null check, so the process ends even when the
                                     // component is gone.
                                     juce::JUCEApplicationBase::quit();
                                 });
    return content;
}
} // namespace app
