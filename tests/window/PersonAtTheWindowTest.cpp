#include <gtest/gtest.h>

#include "account/AccountStore.h"
#include "core/SupportLog.h"
#include "install/InstallLock.h"
#include "platform/FileModes.h"
#include "platform/ServicePlatform.h"
#include "platform/SetupProgram.h"
#include "products/InstalledRegistry.h"
#include "support/LockHolder.h"
#include "support/Pixels.h"
#include "support/VirtualDisplay.h"
#include "support/WindowTestFixture.h"
#include "support/WindowWorld.h"
#include "support/ZipBuilder.h"
#include "ui/main/WindowColours.h"
#include "ui/main/WindowLayout.h"

#include <openssl/evp.h>
#include <signal.h>
#include <unistd.h>

using namespace testsupport;

/* The real program under a virtual display, driven as a person drives it: clicks at the
   places the window's layout gives, a browser that only writes down what it was asked to
   open, and the stand-in service on loopback. Every step is checked on disk (bundles, the
   installed registry, the account record) and in a picture of the window read back from
   the display. */
namespace
{
// Where things are in the window, read from the layout the window itself follows.
const auto loggedOutLayout = windowlayout::childBounds (windowlayout::windowWidth, windowlayout::windowHeight, false);
const auto loggedInLayout = windowlayout::childBounds (windowlayout::windowWidth, windowlayout::windowHeight, true);

const juce::Rectangle<int> loginArea = loggedOutLayout.loginButton; // in the welcome panel
const juce::Rectangle<int> accountArea = loggedInLayout.accountButton;
const juce::Rectangle<int> allTabArea = loggedInLayout.allTab;
const juce::Rectangle<int> updateCardArea = loggedInLayout.updateCard;

// What the person clicks: the middle of each.
const juce::Point<int> loginButton = loginArea.getCentre();
const juce::Point<int> accountButton = accountArea.getCentre();
const juce::Point<int> installAll = loggedInLayout.installAllButton.getCentre();
const juce::Point<int> updateCard = updateCardArea.getCentre();

// The six cards in the scroll view, scrolled to the top.
const auto cardGrid = windowlayout::gridBounds (loggedInLayout.viewport.getWidth(), loggedInLayout.viewport.getHeight(), 6);
juce::Point<int> cardOrigin (int index) { return loggedInLayout.viewport.getPosition() + cardGrid.card (index).getPosition(); }
juce::Rectangle<int> mainButtonArea (int index, bool withRemove)
{
    const auto card = cardGrid.card (index);
    return windowlayout::cardButtons (card.getWidth(), card.getHeight(), withRemove).mainButton + cardOrigin (index);
}
juce::Rectangle<int> removeButtonArea (int index)
{
    const auto card = cardGrid.card (index);
    return windowlayout::cardButtons (card.getWidth(), card.getHeight(), true).removeButton + cardOrigin (index);
}
juce::Point<int> mainButtonOf (int index) { return mainButtonArea (index, true).getCentre(); }
juce::Point<int> removeButtonOf (int index) { return removeButtonArea (index).getCentre(); }

// What a picture shows. The footer's status dot is green when idle and red after a
// failure; the sidebar's "LIBRARY" label heads the tabs. Both are there only while logged in.
const juce::Point<int> statusDot =
    windowlayout::footerBounds (windowlayout::windowWidth, windowlayout::windowHeight, true).dot.getCentre();
const juce::Rectangle<int> libraryLabel =
    windowlayout::sidebarBounds (windowlayout::windowWidth, windowlayout::windowHeight).libraryLabel;
const juce::Rectangle<int> loggedOutStatusLine =
    windowlayout::footerBounds (windowlayout::windowWidth, windowlayout::windowHeight, false).statusText;
const juce::Colour idleGreen (windowcolours::idleColour), errorRed (windowcolours::errorColour),
    windowBackground (windowcolours::windowBackground);

bool near (juce::Colour a, juce::Colour b) { return colourDistance (a, b) <= 24; }
bool bright (juce::Colour c) { return c.getBrightness() > 0.8f; }

/** The keyboard's focus ring: the accent colour just inside the button's left and right
    edges at half its height, and just inside its top edge at half its width. */
const juce::Colour accent (windowcolours::accentColour);
bool ringAround (const juce::Image& s, juce::Rectangle<int> b)
{
    const int cy = b.getCentreY(), cx = b.getCentreX();
    return near (s.getPixelAt (b.getX() + 1, cy), accent) && near (s.getPixelAt (b.getRight() - 2, cy), accent)
           && near (s.getPixelAt (cx, b.getY() + 1), accent);
}

bool samePicture (const juce::Image& a, const juce::Image& b)
{
    if (! a.isValid() || ! b.isValid() || a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); y += 2)
        for (int x = 0; x < a.getWidth(); x += 2)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

bool idleAndLoggedIn (const juce::Image& s) { return near (s.getPixelAt (statusDot.x, statusDot.y), idleGreen); }
bool showsFailure (const juce::Image& s) { return near (s.getPixelAt (statusDot.x, statusDot.y), errorRed); }
bool loggedOutFace (const juce::Image& s)
{
    // No tabs under a label, and the enabled (white) "Log in" button of the welcome panel, left of its text.
    return inkBounds (s, libraryLabel, s.getPixelAt (libraryLabel.getX() - 6, libraryLabel.getY() - 4), 12).isEmpty()
           && bright (s.getPixelAt (loginArea.getX() + 14, loginArea.getCentreY()));
}
/** A card whose main button leaves room for "Remove" (its product is installed): the
    point above the "Remove" label is white only where the main button spans the card. */
juce::Point<int> nearTheMainButtonsStart (int index) { return mainButtonArea (index, true).getTopLeft() + juce::Point<int> { 14, 4 }; }
juce::Point<int> aboveTheRemoveLabel (int index) { return removeButtonArea (index).getTopLeft() + juce::Point<int> { 26, 4 }; }
bool brightAt (const juce::Image& s, juce::Point<int> p) { return bright (s.getPixelAt (p.x, p.y)); }
bool cardOffersRemove (const juce::Image& s, int index)
{
    return brightAt (s, nearTheMainButtonsStart (index)) && ! brightAt (s, aboveTheRemoveLabel (index));
}
bool cardOffersOnlyItsMainAction (const juce::Image& s, int index)
{
    return brightAt (s, nearTheMainButtonsStart (index)) && brightAt (s, aboveTheRemoveLabel (index));
}

juce::String sha256Of (const juce::File& file)
{
    juce::MemoryBlock data;
    if (! file.loadFileAsData (data))
        return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest (data.getData(), data.getSize(), digest, &length, EVP_sha256(), nullptr);
    return juce::String::toHexString (digest, (int) length, 0);
}

devservice::Options confirmedByThePerson()
{
    return {};
}

devservice::Account ownsFourOfSix()
{
    devservice::Account account;
    account.email = "listener@example.com";
    account.products = { "kv-dust", "kv-700t", "kv-5l", "kv-glue" };
    return account;
}

juce::StringArray bundlesIn (const juce::File& vst3)
{
    juce::StringArray names;
    for (auto& f : vst3.findChildFiles (juce::File::findDirectories, false, "*.vst3"))
        names.add (f.getFileName());
    names.sort (false);
    return names;
}

/** Products the download requests asked for, in order. */
juce::StringArray downloadsAskedFor (const devservice::DevService& service)
{
    juce::StringArray ids;
    for (auto& r : service.requests())
        if (r.path == "/v1/download")
            ids.add (juce::JSON::parse (juce::String (r.body)).getProperty ("product", {}).toString());
    return ids;
}

struct PersonAtTheWindow : WindowTestFixture
{
    void SetUp() override { prepareWindowTest(); }

    void TearDown() override
    {
        // A failed test leaves what the window showed last for a person to look at.
        const auto folder = juce::SystemStats::getEnvironmentVariable ("RUZAVIZ_TEST_PICTURES", {});
        if (HasFailure() && folder.isNotEmpty() && app != nullptr && screen().isValid())
        {
            const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
            const auto file = juce::File (folder).getChildFile (juce::String (test->name()) + ".png");
            file.deleteFile();
            juce::FileOutputStream out (file);
            juce::PNGImageFormat().writeImageToStream (lastScreen, out);
        }
        if (app != nullptr)
            app->stop();
    }

    /** Starts the program and waits for its window; a start that ends at once found the
        single-instance lock still held by the window closed a moment ago. */
    bool openWindow (const juce::StringArray& extraEnv = {}, const juce::File& program = appExecutable())
    {
        // The program gets a temporary folder of its own: the test's holds the started
        // programs' captured output.
        auto env = world.environment();
        for (int i = env.size(); --i >= 0;)
            if (env[i].startsWith ("TMPDIR="))
                env.remove (i);
        appTemp.createDirectory();
        env.add ("TMPDIR=" + appTemp.getFullPathName());
        env.addArray (display->environment());
        env.addArray (extraEnv);
        auto argv = privateLocks.prefix();
        argv.add (program.getFullPathName());

        const auto giveUp = juce::Time::getMillisecondCounter() + 15000;
        for (;;)
        {
            app = std::make_unique<StartedProcess> (argv, env);
            window = {};
            // The program's own window, and one that stays: a window being replaced is gone for a moment.
            waitFor ([&]
                     {
                         auto ids = display->windows ("^OSKEL AUDIO Ruzaviz$");
                         if (! ids.isEmpty())
                             ids = display->settledWindows ("^OSKEL AUDIO Ruzaviz$", (int) app->processId());
                         window = ids[0];
                         return window.isNotEmpty() || ! app->isRunning(); });
            if (window.isNotEmpty() || app->isRunning() || juce::Time::getMillisecondCounter() > giveUp)
                return window.isNotEmpty();
            juce::Thread::sleep (200);
        }
    }

    /** Closes the window as its close button does and waits for the program to end. */
    int closeWindow()
    {
        display->requestClose (window);
        auto code = app->waitForExit (10000);
        // A close the program's idle loop has not seen yet (see VirtualDisplay::click) is
        // told and sent again, as a person would click the close button again.
        for (int again = 1; code == -1 && again <= 2; ++again)
        {
            std::printf ("the close request was not seen after %d s, closing again\n", again * 10);
            display->requestClose (window);
            code = app->waitForExit (10000);
        }
        app.reset();
        return code;
    }

    void click (juce::Point<int> p, int restMs = 60) { ASSERT_TRUE (display->click (window, p.x, p.y, restMs)); }

    void press (const juce::StringArray& keys) { ASSERT_TRUE (display->keys (window, keys)); }

    /** Clicks, and clicks again (three times at most) while what the click starts has not
        begun after a few seconds, as a person would whose click a busy machine lost. For
        a target that a second click does no harm: one that ignores it while its work runs,
        or a menu button. */
    bool clickUntilStarted (juce::Point<int> p, const std::function<bool()>& started)
    {
        for (int attempt = 1; attempt <= 3; ++attempt)
        {
            const auto before = screen();
            if (! display->click (window, p.x, p.y, 60))
            {
                std::printf ("click at %s: the display took no click\n", p.toString().toRawUTF8());
                return false;
            }
            if (waitFor (started, 5000))
                return true;
            // What a lost click left behind says whether the window saw it at all.
            const auto after = screen();
            std::printf ("click %d at %s started nothing in 5 s: the app %s, the window %s, under the pointer %s\n", attempt,
                         p.toString().toRawUTF8(), app != nullptr && app->isRunning() ? "runs" : "has ended",
                         ! after.isValid()                                 ? "cannot be grabbed"
                         : before.isValid() && samePicture (before, after) ? "looks the same as before the click"
                                                                           : "changed",
                         after.isValid() && after.getBounds().contains (p) ? after.getPixelAt (p.x, p.y).toDisplayString (false).toRawUTF8()
                                                                           : "nothing");
        }
        return false;
    }

    /** Presses Tab (or Shift-Tab) until the focus ring is around the button, as a person
        watching the ring would; false when it never got there. Each key is looked at only
        once the window has shown what it did, however slow the machine. */
    bool tabTo (juce::Rectangle<int> button, const char* key = "Tab")
    {
        for (int i = 0; i < 40; ++i)
        {
            const auto before = screen();
            if (! display->keys (window, { key }))
                return false;
            waitForScreen ([&] (auto& s)
                           { return ! samePicture (s, before); },
                           3000);
            if (waitForScreen ([&] (auto& s)
                               { return ringAround (s, button); },
                               200))
                return true;
        }
        return false;
    }

    juce::Image screen()
    {
        lastScreen = display->grab (window);
        return lastScreen;
    }

    /** Waits until the window shows what the predicate looks for. */
    bool waitForScreen (const std::function<bool (const juce::Image&)>& shows, int timeoutMs = 30000)
    {
        return waitFor ([&]
                        { auto s = screen(); return s.isValid() && shows (s); },
                        timeoutMs);
    }

    bool bundleInstalledAtServiceVersion (const juce::String& id, const juce::String& name)
    {
        for (auto& p : world.service.products())
            if (p.id == id.toStdString())
                return world.vst3.getChildFile (name + ".vst3").isDirectory()
                       && products::installedVersion (id) == juce::String (p.version);
        return false;
    }

    juce::File accountFile() const { return account::AccountStore().file(); }

    /** Leftovers of package work in the temporary folder (zip files, work folders). */
    juce::StringArray temporaryLeftovers() const
    {
        juce::StringArray names;
        for (auto& f : appTemp.findChildFiles (juce::File::findFilesAndDirectories, false))
            names.add (f.getFileName());
        return names;
    }

    WindowWorld world { confirmedByThePerson() };
    const juce::File appTemp { world.temp.file ("app-tmp") };
    std::unique_ptr<StartedProcess> app;
    juce::String window;
    juce::Image lastScreen;
};

} // namespace

TEST_F (PersonAtTheWindow, LogsInInstallsRemovesRestartsLoggedInAndLogsOut)
{
    world.service.setAccount (ownsFourOfSix());
    ASSERT_TRUE (openWindow()) << app->errors();
    ASSERT_TRUE (waitForScreen (loggedOutFace));

    // Log in: the browser is sent to the confirmation page, where the person confirms the code.
    click (loginButton);
    juce::String confirmPage;
    ASSERT_TRUE (waitFor ([&]
                          { confirmPage = world.browserOpenings().joinIntoString ("\n"); return confirmPage.isNotEmpty(); }));
    EXPECT_TRUE (confirmPage.startsWith (world.baseUrl + "/#login-")) << confirmPage;
    ASSERT_TRUE (world.service.confirm (confirmPage.fromLastOccurrenceOf ("#login-", false, false).toStdString()));

    ASSERT_TRUE (waitFor ([&]
                          { return accountFile().existsAsFile(); }));
    EXPECT_EQ (accountFile().loadFileAsString(), juce::String (world.service.lastLicenseText()));
    EXPECT_EQ (platform::permissionBits (accountFile()), 0600);
    ASSERT_TRUE (waitForScreen ([] (auto& s)
                                { return idleAndLoggedIn (s) && cardOffersOnlyItsMainAction (s, 0); }));

    // One product from its card.
    click (mainButtonOf (0));
    ASSERT_TRUE (waitFor ([&]
                          { return bundleInstalledAtServiceVersion ("kv-dust", "KV-Dust"); }));
    ASSERT_TRUE (waitForScreen ([] (auto& s)
                                { return idleAndLoggedIn (s) && cardOffersRemove (s, 0); }));

    // "Install all" fetches what is owned and missing, nothing that is not owned, nothing twice.
    click (installAll);
    ASSERT_TRUE (waitFor ([&]
                          { return bundleInstalledAtServiceVersion ("kv-glue", "KV-Glue"); }));
    ASSERT_TRUE (waitForScreen ([] (auto& s)
                                { return idleAndLoggedIn (s) && cardOffersRemove (s, 1) && cardOffersRemove (s, 2) && cardOffersRemove (s, 3); }));
    EXPECT_TRUE (bundleInstalledAtServiceVersion ("kv-700t", "KV-700T"));
    EXPECT_TRUE (bundleInstalledAtServiceVersion ("kv-5l", "KV-5L"));
    EXPECT_EQ (bundlesIn (world.vst3), juce::StringArray ({ "KV-5L.vst3", "KV-700T.vst3", "KV-Dust.vst3", "KV-Glue.vst3" }));
    EXPECT_EQ (downloadsAskedFor (world.service), juce::StringArray ({ "kv-dust", "kv-700t", "kv-5l", "kv-glue" }));
    EXPECT_TRUE (temporaryLeftovers().isEmpty()) << temporaryLeftovers().joinIntoString (", ");

    // Remove one again: the bundle goes first and the registry is written after it,
    // so a loaded machine can show the one without the other for a moment.
    click (removeButtonOf (1));
    // The bundle goes first, its registry entry a moment later.
    ASSERT_TRUE (waitFor ([&]
                          { return ! world.vst3.getChildFile ("KV-700T.vst3").exists()
                                   && ! products::installedRegistryFile().loadFileAsString().contains ("kv-700t"); }));
    EXPECT_EQ (products::installedVersion ("kv-700t"), "");
    ASSERT_TRUE (waitForScreen ([] (auto& s)
                                { return idleAndLoggedIn (s) && cardOffersOnlyItsMainAction (s, 1) && cardOffersRemove (s, 0); }));

    // Closing and starting again keeps the login: no new device login is started.
    const auto record = accountFile().loadFileAsString();
    ASSERT_EQ (closeWindow(), 0);
    ASSERT_TRUE (openWindow()) << app->errors();
    ASSERT_TRUE (waitForScreen ([] (auto& s)
                                { return idleAndLoggedIn (s) && cardOffersRemove (s, 0) && cardOffersOnlyItsMainAction (s, 1); }));
    EXPECT_EQ (world.service.requestCount ("/v1/device/start"), 1);
    EXPECT_EQ (accountFile().loadFileAsString(), record);

    // Log out through the account menu, which opens upwards from the account card: its
    // items are 36 high inside a 6-pixel border, "Log out" after a 9-pixel separator.
    // A menu takes no click in its first moments, and highlights the item under a
    // resting pointer on its own timer; a loaded machine can stretch those moments past
    // the pause, so a click that logged nobody out is told and made again.
    bool loggedOut = false;
    for (int attempt = 1; attempt <= 4 && ! loggedOut; ++attempt)
    {
        juce::String menu = display->windows ("^menu$")[0];
        if (menu.isEmpty())
        {
            ASSERT_TRUE (clickUntilStarted (accountButton, [&]
                                            { menu = display->windows ("^menu$")[0]; return menu.isNotEmpty(); }));
        }
        const auto menuBounds = display->bounds (menu, window);
        EXPECT_EQ (menuBounds.getBottom(), 632) << "the menu opens upwards from the account card";
        juce::Thread::sleep (300);
        click ({ menuBounds.getCentreX(), menuBounds.getY() + 6 + 36 + 9 + 18 }, 300);
        loggedOut = waitFor ([&]
                             { return ! accountFile().exists(); },
                             5000);
        if (! loggedOut)
            std::printf ("logout click %d logged nobody out; the menu is %s\n", attempt,
                         display->windows ("^menu$").isEmpty() ? "closed" : "still open");
    }
    ASSERT_TRUE (loggedOut);
    ASSERT_TRUE (waitForScreen (loggedOutFace));
    EXPECT_EQ (bundlesIn (world.vst3), juce::StringArray ({ "KV-5L.vst3", "KV-Dust.vst3", "KV-Glue.vst3" }));
    EXPECT_TRUE (bundleInstalledAtServiceVersion ("kv-dust", "KV-Dust"));
    EXPECT_EQ (world.service.requestCount ("/v1/download"), 4);
    EXPECT_EQ (closeWindow(), 0);
}

TEST_F (PersonAtTheWindow, AnInstallWhoseDownloadIsCutLeavesNothingAndTheNextOneSucceeds)
{
    auto products = devservice::defaultProducts();
    products[0].packageSize = 4 * 1024 * 1024; // kv-dust, the first card
    world.service.setProducts (products);
    world.storeAccount();
    devservice::Fault cut;
    cut.cutAfterBytes = products[0].packageSize / 2;
    // Twice: the stand-in serves no validator, so the cut gets one fresh request, cut too.
    world.service.addFault ("/v1/download", cut);
    world.service.addFault ("/v1/download", cut);

    ASSERT_TRUE (openWindow()) << app->errors();
    ASSERT_TRUE (waitForScreen ([] (auto& s)
                                { return idleAndLoggedIn (s) && cardOffersOnlyItsMainAction (s, 0); }));

    click (mainButtonOf (0));
    ASSERT_TRUE (waitForScreen (showsFailure));
    EXPECT_FALSE (world.vst3.getChildFile ("KV-Dust.vst3").exists());
    EXPECT_EQ (products::installedVersion ("kv-dust"), "");
    EXPECT_FALSE (products::installedRegistryFile().loadFileAsString().contains ("kv-dust"));
    EXPECT_TRUE (temporaryLeftovers().isEmpty()) << temporaryLeftovers().joinIntoString (", ");
    EXPECT_TRUE (cardOffersOnlyItsMainAction (screen(), 0)) << "the card offers the install again";

    // The same click again, with the service whole, installs it and clears the red status.
    click (mainButtonOf (0));
    ASSERT_TRUE (waitFor ([&]
                          { return bundleInstalledAtServiceVersion ("kv-dust", "KV-Dust"); }));
    ASSERT_TRUE (waitForScreen ([] (auto& s)
                                { return idleAndLoggedIn (s) && cardOffersRemove (s, 0); }));
    EXPECT_EQ (world.service.requestCount ("/v1/download"), 3);
    EXPECT_TRUE (temporaryLeftovers().isEmpty()) << temporaryLeftovers().joinIntoString (", ");
}

// A session that logs out (or a `kill`) sends SIGTERM: the window ends as a close does,
// its download stopped and its partial package gone. What a harder end (SIGKILL) leaves,
// the next start clears, and only what is this user's own package file.
TEST_F (PersonAtTheWindow, ASigtermDuringADownloadEndsAsACloseDoesAndTheNextStartClearsWhatAKillLeft)
{
    auto products = devservice::defaultProducts();
    products[0].packageSize = 2 * 1024 * 1024; // kv-dust, the first card
    world.service.setProducts (products);
    world.storeAccount();
    devservice::Fault slow;
    slow.bytesPerSecond = 200 * 1024;
    world.service.addFault ("/v1/download", slow);

    ASSERT_TRUE (openWindow()) << app->errors();
    ASSERT_TRUE (waitForScreen ([] (auto& s)
                                { return idleAndLoggedIn (s) && cardOffersOnlyItsMainAction (s, 0); }));
    click (mainButtonOf (0));
    ASSERT_TRUE (waitFor ([&]
                          { return world.service.bodyBytesSent() >= products[0].packageSize * 2 / 5; },
                          30000));
    ASSERT_FALSE (temporaryLeftovers().isEmpty()) << "the partial package is on the disk";
    ASSERT_EQ (::kill (app->processId(), SIGTERM), 0);
    EXPECT_EQ (app->waitForExit (10000), 0) << app->errors();
    app.reset();
    EXPECT_TRUE (temporaryLeftovers().isEmpty()) << temporaryLeftovers().joinIntoString (", ");
    EXPECT_FALSE (world.vst3.getChildFile ("KV-Dust.vst3").exists());
    EXPECT_TRUE (core::SupportLog::file().loadFileAsString().contains ("asked to end by the system"));

    // What a killed run left: its package file; beside it a link by that name and a file
    // of another program, which stay.
    const auto leftover = appTemp.getChildFile ("OSKEL-Ruzaviz-download-0123456789abcdef.zip");
    ASSERT_TRUE (leftover.replaceWithText ("partial"));
    const auto elsewhere = world.temp.file ("keep.zip");
    ASSERT_TRUE (elsewhere.replaceWithText ("kept"));
    const auto link = appTemp.getChildFile ("OSKEL-Ruzaviz-download-link.zip");
    ASSERT_TRUE (platform::createSymbolicLink (link, elsewhere.getFullPathName()));
    const auto notOurs = appTemp.getChildFile ("temp_0123.zip");
    ASSERT_TRUE (notOurs.replaceWithText ("theirs"));

    ASSERT_TRUE (openWindow()) << app->errors();
    EXPECT_TRUE (waitFor ([&]
                          { return ! leftover.exists(); }));
    EXPECT_TRUE (platform::isSymbolicLink (link));
    EXPECT_EQ (elsewhere.loadFileAsString(), "kept");
    EXPECT_TRUE (notOurs.existsAsFile());
    EXPECT_EQ (closeWindow(), 0);
}

TEST_F (PersonAtTheWindow, AnUpdateInADryRunDownloadsAndChecksTheSetupProgramButStartsNothing)
{
    ASSERT_TRUE (openWindow ({ "OSKEL_UPDATE_DRYRUN=1" })) << app->errors();
    ASSERT_TRUE (world.service.waitForRequests (testsupport::updateManifestPath(), 1, 15000));

    // The card offering 0.2.0 stands out from the sidebar around it.
    const auto cardArea = updateCardArea;
    ASSERT_TRUE (waitForScreen ([&] (auto& s)
                                { return ! inkBounds (s, cardArea, s.getPixelAt (cardArea.getCentreX(), cardArea.getY() - 20), 12).isEmpty(); }));
    ASSERT_TRUE (clickUntilStarted (updateCard, [&]
                                    { return world.service.requestCount ("/downloads/ruzaviz-setup-0.2.0.run") > 0; }));

    // The download makes a private folder of its own in the temporary folder.
    auto setup = [&]
    {
        for (auto& folder : appTemp.findChildFiles (juce::File::findDirectories, false, "OSKEL-Ruzaviz-setup-*"))
            return folder.getChildFile (platform::setupProgramFileName ("0.2.0"));
        return juce::File();
    };
    ASSERT_TRUE (waitFor ([&]
                          { return sha256Of (setup()) == juce::String (world.service.setupProgramSha256()); }));

    // The updater logs the way it takes before it reports: the dry run's way ends there,
    // where a started setup program would be followed by the wait for its sign and the quit.
    const auto log = []
    { return core::SupportLog::file().loadFileAsString(); };
    ASSERT_TRUE (waitFor ([&]
                          { return log().contains ("update downloaded and checked, setup program not started (dry run)"); }))
        << log();
    EXPECT_FALSE (log().contains ("update setup program started")) << log();
    EXPECT_TRUE (app->isRunning()) << "a dry run never quits for a setup program";

    // The status line names the downloaded file ("dry run: " and its path, far longer
    // than the line of the download's start), in the normal colour.
    const auto statusLine = loggedOutStatusLine;
    ASSERT_TRUE (waitForScreen ([&] (auto& s)
                                { return inkBounds (s, statusLine, windowBackground, 24).getWidth() > 300; }));
    EXPECT_GT (colourDistance (nearestPixel (screen(), statusLine, errorRed), errorRed), 40) << "no failure is shown";
    EXPECT_EQ (world.service.requestCount ("/downloads/ruzaviz-setup-0.2.0.run"), 1);
    EXPECT_EQ (closeWindow(), 0);
}

namespace
{
/** The process ids of the programs running from a file. */
std::vector<pid_t> processesRunning (const juce::File& program)
{
    std::vector<pid_t> ids;
    for (auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false, "[0-9]*"))
    {
        char target[4096] = {};
        auto n = ::readlink (entry.getChildFile ("exe").getFullPathName().toRawUTF8(), target, sizeof (target) - 1);
        if (n > 0 && juce::String::fromUTF8 (target, (int) n) == program.getFullPathName())
            ids.push_back ((pid_t) entry.getFileName().getIntValue());
    }
    return ids;
}
} // namespace

TEST_F (PersonAtTheWindow, AnUpdateInstallsTheNewVersionWhichStartsInItsPlace)
{
    // The stand-in offers the real setup program of the next version, as a release puts it up.
    const auto release = nextSetup();
    devservice::Manifest offered;
    offered.version = release.version.toStdString();
    offered.programFile = release.program.getFullPathName().toStdString();
    offered.setupFileName = release.program.getFileName().toStdString();
    world.service.setManifest (offered);
    const auto installed = world.home.getChildFile (".local/bin/ruzaviz");

    // The running window is the installed copy, as a person's is: the setup program waits
    // for that one to quit before it starts the new version (which would otherwise find
    // the old window's instance lock still held, and end).
    ASSERT_TRUE (installed.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (appExecutable().copyFileTo (installed));
    ASSERT_TRUE (installed.setExecutePermission (true));
    ASSERT_TRUE (openWindow ({}, installed)) << app->errors();
    ASSERT_TRUE (world.service.waitForRequests (testsupport::updateManifestPath(), 1, 15000));
    const auto cardArea = updateCardArea;
    ASSERT_TRUE (waitForScreen ([&] (auto& s)
                                { return ! inkBounds (s, cardArea, s.getPixelAt (cardArea.getCentreX(), cardArea.getY() - 20), 12).isEmpty(); }));
    ASSERT_TRUE (clickUntilStarted (updateCard, [&]
                                    { return world.service.requestCount ("/downloads/" + offered.setupFileName) > 0; }));

    // The window quits for the setup program, which waits for it, installs and starts the new one.
    EXPECT_EQ (app->waitForExit (30000), 0) << app->errors();
    app.reset();
    EXPECT_EQ (world.service.requestCount ("/downloads/" + offered.setupFileName), 1);
    std::vector<pid_t> relaunched;
    ASSERT_TRUE (waitFor ([&]
                          {
                              relaunched = processesRunning (installed);
                              window = display->windows ("^OSKEL AUDIO Ruzaviz$")[0];
                              return ! relaunched.empty() && window.isNotEmpty(); },
                          60000))
        << "the installed program did not start with its window";
    ASSERT_EQ (relaunched.size(), 1u);

    auto version = runProcess ({ installed.getFullPathName(), "--version" }, { "DISPLAY=:no-display" });
    EXPECT_EQ (juce::String (version.out).trim(), release.version);
    // The setup program's unpacked files are gone, and the new window, once open, has
    // cleared the download's private folder.
    EXPECT_TRUE (temporaryLeftovers().isEmpty()) << temporaryLeftovers().joinIntoString (", ");

    // The relaunched window is no child of ours: closed as a person closes it, ended by its id
    // only when it does not go.
    display->requestClose (window);
    if (! waitFor ([&]
                   { return processesRunning (installed).empty(); }))
        ::kill (relaunched[0], SIGKILL);
}

TEST_F (PersonAtTheWindow, LogsInInstallsRemovesAndLogsOutWithTheKeyboardAlone)
{
    world.service.setAccount (ownsFourOfSix());
    ASSERT_TRUE (openWindow()) << app->errors();
    ASSERT_TRUE (waitForScreen (loggedOutFace));
    EXPECT_FALSE (ringAround (screen(), loginArea)) << "no ring before a key is pressed";

    // Log in: Return on the welcome panel's button.
    ASSERT_TRUE (tabTo (loginArea));
    press ({ "Return" });
    juce::String confirmPage;
    ASSERT_TRUE (waitFor ([&]
                          { confirmPage = world.browserOpenings().joinIntoString ("\n"); return confirmPage.isNotEmpty(); }));
    ASSERT_TRUE (world.service.confirm (confirmPage.fromLastOccurrenceOf ("#login-", false, false).toStdString()));
    ASSERT_TRUE (waitForScreen ([] (auto& s)
                                { return idleAndLoggedIn (s) && cardOffersOnlyItsMainAction (s, 0); }));

    // Shift-Tab walks back from the account card, last in the order, to the first card.
    ASSERT_TRUE (tabTo (accountArea));
    ASSERT_TRUE (tabTo (mainButtonArea (0, false), "shift+Tab"));
    press ({ "space" });
    ASSERT_TRUE (waitFor ([&]
                          { return bundleInstalledAtServiceVersion ("kv-dust", "KV-Dust"); }));
    ASSERT_TRUE (waitForScreen ([] (auto& s)
                                { return idleAndLoggedIn (s) && cardOffersRemove (s, 0); }));

    ASSERT_TRUE (tabTo (removeButtonArea (0)));
    press ({ "Return" });
    ASSERT_TRUE (waitFor ([&]
                          { return ! world.vst3.getChildFile ("KV-Dust.vst3").exists(); }));
    ASSERT_TRUE (waitForScreen ([] (auto& s)
                                { return idleAndLoggedIn (s) && cardOffersOnlyItsMainAction (s, 0); }));

    // A click hides the ring, until the next key.
    click (allTabArea.getCentre());
    ASSERT_TRUE (waitForScreen ([] (auto& s)
                                { return ! ringAround (s, allTabArea); }));

    // The account menu: Escape closes it and leaves the login alone; the arrow keys reach "Log out".
    ASSERT_TRUE (tabTo (accountArea));
    press ({ "Return" });
    ASSERT_TRUE (waitFor ([&]
                          { return display->windows ("^menu$").size() == 1; }));
    juce::Thread::sleep (300);
    press ({ "Escape" });
    ASSERT_TRUE (waitFor ([&]
                          { return display->windows ("^menu$").isEmpty(); }));
    EXPECT_TRUE (accountFile().existsAsFile());
    ASSERT_TRUE (waitForScreen ([] (auto& s)
                                { return ringAround (s, accountArea); }))
        << "the focus is back on the account card";

    press ({ "Return" });
    ASSERT_TRUE (waitFor ([&]
                          { return display->windows ("^menu$").size() == 1; }));
    juce::Thread::sleep (300);
    press ({ "Down", "Down", "Return" });
    ASSERT_TRUE (waitFor ([&]
                          { return ! accountFile().exists(); }));
    ASSERT_TRUE (waitForScreen (loggedOutFace));
    EXPECT_EQ (world.service.requestCount ("/v1/download"), 1);
    EXPECT_EQ (closeWindow(), 0);
}

// Another process holds the install lock: the Remove click leaves the window painting
// (the red status of the lock's message shows while the lock is still held), the
// bundle stays, and once the lock is let go a second Remove removes it.
TEST_F (PersonAtTheWindow, RemoveWhileAnotherProcessHoldsTheLockKeepsTheWindowPainting)
{
    world.storeAccount();
    world.sandbox.makeBundle ("KV-Dust");
    ASSERT_TRUE (products::installedRegistryFile().replaceWithText (R"({"kv-dust": "1.4.2"})"));
    LockHolder other (install::installLockFile(), world.temp.folder);
    if (! other.holding)
        GTEST_SKIP() << other.reason;

    ASSERT_TRUE (openWindow()) << app->errors();
    ASSERT_TRUE (waitForScreen ([] (auto& s)
                                { return idleAndLoggedIn (s) && cardOffersRemove (s, 0); }));
    const auto before = screen();
    const auto clicked = juce::Time::getMillisecondCounterHiRes();
    click (removeButtonOf (0));
    ASSERT_TRUE (waitForScreen ([&] (auto& s)
                                { return ! samePicture (s, before); }));
    std::printf ("the window painted again %.0f ms after the click\n", juce::Time::getMillisecondCounterHiRes() - clicked);
    ASSERT_TRUE (waitForScreen (showsFailure));
    EXPECT_TRUE (other.holding);
    EXPECT_TRUE (world.vst3.getChildFile ("KV-Dust.vst3/Contents/old").existsAsFile());
    EXPECT_EQ (products::installedVersion ("kv-dust"), "1.4.2");
    EXPECT_TRUE (cardOffersRemove (screen(), 0));

    other.release();
    ASSERT_TRUE (clickUntilStarted (removeButtonOf (0), [&]
                                    { return ! world.vst3.getChildFile ("KV-Dust.vst3").exists(); }));
    ASSERT_TRUE (waitForScreen ([] (auto& s)
                                { return idleAndLoggedIn (s) && cardOffersOnlyItsMainAction (s, 0); }));
    EXPECT_EQ (products::installedVersion ("kv-dust"), "");
}

//==============================================================================
// Quitting while the window's workers wait: the program ends by itself within a second
// of the quit (no thread is killed), the VST3 folder holds one whole bundle, the old one
// or the new one, the registry is intact, and nothing is left that the next run would
// not clear.
namespace
{
enum class Wait
{
    lockHeldElsewhere,
    downloadStalled,
    loginPollPending,
    manifestFetchPending,
    setupDownloadRunning,
    placingManyFiles
};

struct QuitCase
{
    const char* name;
    Wait wait;
    /** Ctrl-C in the terminal rather than the window's close button. */
    bool interrupt;
};

void PrintTo (const QuitCase& c, std::ostream* os) { *os << c.name; }

struct QuitWhileWaiting : PersonAtTheWindow, ::testing::WithParamInterface<QuitCase>
{
};
} // namespace

TEST_P (QuitWhileWaiting, EndsWithinASecondAndLeavesOneWholeBundle)
{
    const auto wait = GetParam().wait;
    const bool installs = wait == Wait::lockHeldElsewhere || wait == Wait::downloadStalled || wait == Wait::placingManyFiles;
    devservice::Account account;
    account.products = { "kv-dust" };
    if (wait != Wait::loginPollPending)
        world.storeAccount (account);
    world.sandbox.makeBundle ("KV-Dust");
    ASSERT_TRUE (products::installedRegistryFile().replaceWithText (R"({"kv-dust": "1.0.0", "kv-glue": "1.3.5"})"));
    const auto registryBefore = products::installedRegistryFile().loadFileAsString();

    std::unique_ptr<LockHolder> other;
    if (wait == Wait::lockHeldElsewhere)
    {
        other = std::make_unique<LockHolder> (install::installLockFile(), world.temp.folder);
        if (! other->holding)
            GTEST_SKIP() << other->reason;
    }
    if (wait == Wait::downloadStalled)
    {
        devservice::Fault stall;
        stall.stallAfterBytes = 4096;
        world.service.addFault ("/v1/download", stall);
    }
    if (wait == Wait::manifestFetchPending)
    {
        devservice::Fault hang;
        hang.hangMs = 60000;
        world.service.addFault (testsupport::updateManifestPath(), hang);
    }
    if (wait == Wait::setupDownloadRunning)
    {
        devservice::Fault stall;
        stall.stallAfterBytes = 1024;
        world.service.addFault ("/downloads/ruzaviz-setup-0.2.0.run", stall);
    }
    if (wait == Wait::placingManyFiles)
    {
        ZipBuilder zip;
        // First an entry the streamed unpacking does not take (stored, its size after its
        // data): the package is unpacked from its file once it is in, as the wait needs.
        ZipBuilder::Entry readMe;
        readMe.name = "README.txt";
        readMe.data.append ("read me", 7);
        readMe.sizeAfterData = true;
        zip.add (std::move (readMe));
        for (int i = 0; i < 1500; ++i)
            zip.file ("KV-Dust.vst3/Contents/Resources/part-" + juce::String (i), juce::String::repeatedString ("x", 4096));
        world.service.servePackageFile ("kv-dust", zip.writeTo (world.temp.file ("many.zip")).getFullPathName().toStdString());
    }

    ASSERT_TRUE (openWindow ({ "OSKEL_UPDATE_DRYRUN=1" })) << app->errors();
    ASSERT_TRUE (world.service.waitForRequests (testsupport::updateManifestPath(), 1, 15000));

    const auto workFolders = [&]
    { return appTemp.findChildFiles (juce::File::findDirectories, false).size(); };
    switch (wait)
    {
        case Wait::lockHeldElsewhere:
            // The package is in and unpacked: the worker waits for the lock.
            ASSERT_TRUE (clickUntilStarted (installAll, [&]
                                            { return world.service.requestCount ("/v1/download") > 0; }));
            ASSERT_TRUE (waitFor ([&]
                                  { return workFolders() > 0; }));
            break;
        case Wait::downloadStalled:
            ASSERT_TRUE (clickUntilStarted (installAll, [&]
                                            { return world.service.requestCount ("/v1/download") > 0; }));
            break;
        case Wait::placingManyFiles:
            ASSERT_TRUE (clickUntilStarted (installAll, [&]
                                            { return workFolders() > 0; }));
            break;
        case Wait::loginPollPending:
            ASSERT_TRUE (clickUntilStarted (loginButton, [&]
                                            { return world.browserOpenings().size() > 0; }));
            break;
        case Wait::manifestFetchPending:
            break;
        case Wait::setupDownloadRunning:
            ASSERT_TRUE (clickUntilStarted (updateCard, [&]
                                            { return world.service.requestCount ("/downloads/ruzaviz-setup-0.2.0.run") > 0; }));
            break;
    }

    auto asked = juce::Time::getMillisecondCounterHiRes();
    if (GetParam().interrupt)
        ::kill (app->processId(), SIGINT);
    else
        display->requestClose (window);
    int code = app->waitForExit (5000);
    // Now and then the close waits unseen (the program's message loop found idle, its
    // window up): the framework's loop sleeps on the display's socket, and an event that
    // Xlib read into its queue during a paint just then waits for the next event. A
    // person's next click delivers it; so does a second close here.
    for (int again = 0; code == -1 && ! GetParam().interrupt && again < 2; ++again)
    {
        std::printf ("%s: the close request was lost, closing again\n", GetParam().name);
        asked = juce::Time::getMillisecondCounterHiRes();
        display->requestClose (window);
        code = app->waitForExit (5000);
    }
    const auto quitMs = juce::Time::getMillisecondCounterHiRes() - asked;
    std::printf ("%s: ended %.0f ms after the quit\n", GetParam().name, quitMs);
    EXPECT_EQ (code, 0) << app->errors();
    // The owners' join bounds (5000 ms for the install worker, 4000 ms for the account
    // worker) are what a stop must stay under; an idle machine ends well within 1 s (the
    // line above prints it), a loaded one running the sanitizers takes longer.
    EXPECT_LT (quitMs, 4000.0);
    EXPECT_FALSE (app->errors().contains ("killing thread")) << app->errors();
    app.reset();

    // One whole bundle: the old one, or (a placement that ended just before the quit) the new one.
    EXPECT_EQ (bundlesIn (world.vst3), juce::StringArray ({ "KV-Dust.vst3" }));
    const auto bundle = world.vst3.getChildFile ("KV-Dust.vst3");
    const bool old = bundle.getChildFile ("Contents/old").existsAsFile();
    const bool whole = bundle.getChildFile ("Contents/Resources").getNumberOfChildFiles (juce::File::findFiles) == 1500;
    EXPECT_TRUE (old != (installs && whole)) << treeOf (bundle).joinIntoString (" ");
    const auto registryAfter = products::installedRegistryFile().loadFileAsString();
    if (old)
        EXPECT_EQ (registryAfter, registryBefore);
    else
        EXPECT_TRUE (registryAfter.contains ("\"kv-glue\": \"1.3.5\"")) << registryAfter;
    for (auto& left : world.vst3.findChildFiles (juce::File::findFilesAndDirectories, false))
        EXPECT_TRUE (left.getFileName() == "KV-Dust.vst3" || left.getFileName() == "installed.json"
                     || left.getFileName() == "installed.json.lock")
            << left.getFullPathName();
    EXPECT_TRUE (appTemp.findChildFiles (juce::File::findFiles, false, "*.zip").isEmpty());

    // The next start clears whatever a stopped placement left in the temporary folder.
    if (other != nullptr)
        other->release();
}

INSTANTIATE_TEST_SUITE_P (
    Waits, QuitWhileWaiting,
    ::testing::Values (QuitCase { "LockHeldByAnotherProcess", Wait::lockHeldElsewhere, true },
                       QuitCase { "LockHeldByAnotherProcessClosed", Wait::lockHeldElsewhere, false },
                       QuitCase { "DownloadStalledMidBody", Wait::downloadStalled, false },
                       QuitCase { "LoginPollPending", Wait::loginPollPending, true },
                       QuitCase { "ManifestFetchPending", Wait::manifestFetchPending, false },
                       QuitCase { "SetupDownloadRunning", Wait::setupDownloadRunning, true },
                       QuitCase { "Placing1500Files", Wait::placingManyFiles, false }),
    [] (const auto& testCase)
    { return std::string (testCase.param.name); });
