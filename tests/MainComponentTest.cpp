#include <gtest/gtest.h>

#include "account/AccountStore.h"
#include "install/InstallLock.h"
#include "products/InstalledRegistry.h"
#include "support/LockHolder.h"
#include "support/TestSupport.h"
#include "support/Unremovable.h"
#include "support/WindowProbe.h"
#include "support/WindowWorld.h"
#include "ui/main/MainComponent.h"
#include "ui/main/WindowLayout.h"
#include "ui/style/Look.h"

using testsupport::pumpUntil;
using R = juce::Rectangle<int>;

using Control = WindowProbe::Control;

namespace
{
struct MainWindow : ::testing::Test
{
    testsupport::WindowWorld world;

    static juce::String texts (const MainComponent& window, bool visibleOnly = true)
    {
        juce::StringArray all;
        for (auto* row : probe (window).cards())
            if (! visibleOnly || row->isVisible())
            {
                const auto& main = row->button (ProductCard::Control::main);
                all.add (row->product().id + ":" + (main.isVisible() ? main.getButtonText() : "-") + (main.isEnabled() ? "" : "(off)")
                         + (row->button (ProductCard::Control::cancel).isVisible() ? "+Cancel" : ""));
            }
        return all.joinIntoString (" ");
    }

    // An empty file under Contents makes the bundle exist, which is enough for the window to count
    // the product as installed; no version is recorded. A failed ASSERT ends this helper only, not
    // the calling test.
    void makeBundle (const products::Product& product)
    {
        ASSERT_TRUE (products::bundleFile (product).getChildFile ("Contents/x").create().wasOk());
    }

    /** A window past its first catalogue and update check, logged in with `account`; null,
        with the step that did not come reported, otherwise. */
    std::unique_ptr<MainComponent> loggedInWindow (const devservice::Account& account = {})
    {
        auto window = world.makeWindow();
        if (! world.waitForStartRequests (*window))
        {
            ADD_FAILURE() << "the first catalogue and update check were not answered";
            return nullptr;
        }
        if (! world.logIn (*window, account))
        {
            ADD_FAILURE() << "the login did not show";
            return nullptr;
        }
        return window;
    }

    /** The product's bundle in place and its version recorded, as an earlier install leaves
        them, and the window refreshed to show it. */
    products::Product installedBefore (MainComponent& window, const juce::String& id, const juce::String& version)
    {
        auto product = *products::findProduct (id);
        makeBundle (product);
        products::recordInstalledVersion (id, version);
        window.refresh();
        // The card's buttons just changed; the person's click comes later.
        world.settle();
        return product;
    }
};
} // namespace

TEST_F (MainWindow, StartsLoggedOutWithTheWelcomePanelOnly)
{
    auto window = world.makeWindow();
    EXPECT_EQ (window->getWidth(), 1120);
    EXPECT_EQ (window->getHeight(), 720);
    ASSERT_TRUE (world.waitForStartRequests (*window));

    EXPECT_TRUE (probe (*window).control (Control::login).isVisible());
    EXPECT_TRUE (probe (*window).control (Control::login).isEnabled());
    EXPECT_EQ (probe (*window).control (Control::login).getButtonText(), "Log in");
    EXPECT_EQ (probe (*window).control (Control::login).getBounds(), R (576, 516, 200, 44));
    EXPECT_TRUE (probe (*window).control (Control::shop).isVisible());
    EXPECT_TRUE (window->selfUpdateCard().isVisible()); // the stand-in offers 0.2.0
    for (const juce::Component* hidden : std::initializer_list<const juce::Component*> {
             &probe (*window).control (Control::account), &probe (*window).control (Control::installAll), &probe (*window).control (Control::refresh), &probe (*window).control (Control::allTab),
             &probe (*window).control (Control::installedTab), &probe (*window).control (Control::updatesTab), &probe (*window).cardView() })
        EXPECT_FALSE (hidden->isVisible());
    for (auto* row : probe (*window).cards())
        EXPECT_FALSE (row->isVisible());
    // Counted even while nobody is logged in, so the badges are right at the first login.
    EXPECT_EQ (probe (*window).control (Control::allTab).detail, "6");
    EXPECT_EQ (probe (*window).statusMessage(), "");
}

TEST_F (MainWindow, LogsInThroughTheBrowserAndShowsTheLibrary)
{
    auto window = world.makeWindow();
    ASSERT_TRUE (world.waitForStartRequests (*window));

    window->clickLogin();
    EXPECT_EQ (probe (*window).statusMessage(), "Finish logging in in your browser. This window updates by itself.");
    EXPECT_FALSE (probe (*window).statusIsError());
    EXPECT_EQ (probe (*window).control (Control::login).getButtonText(), "Waiting for browser...");
    EXPECT_FALSE (probe (*window).control (Control::login).isEnabled());
    EXPECT_TRUE (window->isWaitingForBrowser());

    ASSERT_TRUE (pumpUntil ([&]
                            { return probe (*window).statusMessage() == "Logged in."; },
                            20000));
    // The browser is started detached, so its note may come a moment later.
    EXPECT_TRUE (pumpUntil ([&]
                            { return ! world.browserOpenings().isEmpty(); },
                            5000));
    EXPECT_EQ (world.browserOpenings(),
               juce::StringArray (world.baseUrl + "/#login-" + juce::String (world.service.latestUserCode())));
    EXPECT_FALSE (window->isWaitingForBrowser());
    EXPECT_FALSE (probe (*window).control (Control::login).isVisible());
    EXPECT_TRUE (probe (*window).control (Control::account).isVisible());
    EXPECT_EQ (probe (*window).control (Control::account).getButtonText(), "listener@example.com");
    EXPECT_EQ (probe (*window).control (Control::account).detail, "Logged in");
    EXPECT_EQ (probe (*window).control (Control::login).getBounds(), R (12, 642, 208, 40));
    EXPECT_TRUE (probe (*window).cardView().isVisible());
    EXPECT_EQ (probe (*window).cardView().getBounds(), R (268, 104, 826, 572));
    EXPECT_EQ (probe (*window).cardGrid().getBounds(), R (0, 0, 816, 572));
    EXPECT_EQ (texts (*window), "kv-dust:Install kv-700t:Install kv-5l:Install kv-glue:Install kv-tamer:Install "
                                "kv-sibyl:Install");
    EXPECT_EQ (probe (*window).cards()[4]->getBounds(), R (278, 283, 258, 263));
    EXPECT_EQ (probe (*window).cards()[4]->button (ProductCard::Control::main).getBounds(), R (16, 215, 226, 32));
    EXPECT_EQ (probe (*window).summaryLine(), juce::String::fromUTF8 ("6 plug-ins  \xc2\xb7  0 installed  \xc2\xb7  everything up to date"));
    EXPECT_EQ (probe (*window).control (Control::installedTab).detail, "0");
    EXPECT_EQ (probe (*window).control (Control::updatesTab).detail, "");
    EXPECT_TRUE (probe (*window).control (Control::allTab).getToggleState());
}

TEST_F (MainWindow, ReportsAFailedLoginWithItsCode)
{
    devservice::Fault refused;
    refused.status = 500;
    world.service.addFault ("/v1/device/start", refused);

    auto window = world.makeWindow();
    window->clickLogin();
    ASSERT_TRUE (pumpUntil ([&]
                            { return ! window->isWaitingForBrowser(); },
                            10000));
    EXPECT_EQ (probe (*window).statusMessage(), "Login failed (NETWORK).");
    EXPECT_TRUE (probe (*window).statusIsError());
    EXPECT_TRUE (probe (*window).control (Control::login).isEnabled());
    EXPECT_EQ (probe (*window).control (Control::login).getButtonText(), "Log in");
}

TEST_F (MainWindow, LogsOutFromTheMenuAndKeepsTheSelectedTab)
{
    auto window = world.makeWindow();
    ASSERT_TRUE (world.logIn (*window));
    window->selectTab (2);
    ASSERT_TRUE (pumpUntil ([&]
                            { return probe (*window).currentTab() == 2; }));
    EXPECT_TRUE (probe (*window).control (Control::updatesTab).getToggleState());
    EXPECT_FALSE (probe (*window).control (Control::allTab).getToggleState());

    probe (*window).accountMenuChosen (WindowProbe::logOutItem);
    ASSERT_TRUE (pumpUntil ([&]
                            { return probe (*window).statusMessage() == WindowProbe::loggedOutMessage; }));
    EXPECT_FALSE (probe (*window).statusIsError());
    EXPECT_TRUE (probe (*window).control (Control::login).isVisible());
    EXPECT_FALSE (probe (*window).control (Control::allTab).isVisible());
    EXPECT_EQ (probe (*window).currentTab(), 2);

    ASSERT_TRUE (world.logIn (*window));
    EXPECT_TRUE (probe (*window).control (Control::updatesTab).getToggleState());
}

TEST_F (MainWindow, OpensTheShopTheAccountAndProductPages)
{
    devservice::Account account;
    account.products = { "kv-dust" };

    auto window = world.makeWindow();
    ASSERT_TRUE (world.logIn (*window, account));
    probe (*window).clickShop();
    probe (*window).accountMenuChosen (WindowProbe::myAccountItem);
    probe (*window).accountMenuChosen (0); // dismissed
    auto* glue = probe (*window).findRow ("kv-glue");
    EXPECT_EQ (glue->badge(), "Not owned");
    EXPECT_EQ (glue->button (ProductCard::Control::main).getButtonText(), "Buy");
    probe (*window).clickCardButton ("kv-glue");

    juce::StringArray expected { world.baseUrl, world.baseUrl + "/#account", world.baseUrl + "/#p-kv-glue" };
    EXPECT_EQ (world.opened, expected);
    EXPECT_EQ (world.service.requestCount ("/v1/download"), 0);
}

TEST_F (MainWindow, InstallsEverythingOwnedOneAfterTheOther)
{
    devservice::Account account;
    account.products = { "kv-dust", "kv-5l", "kv-sibyl", "kv-glue" };
    // KV-Glue is already at the catalogue's version, so "Install all" leaves it alone.
    makeBundle (*products::findProduct ("kv-glue"));
    products::recordInstalledVersion ("kv-glue", "1.3.5");

    auto window = loggedInWindow (account);
    ASSERT_NE (window, nullptr);

    window->clickInstallAll();
    EXPECT_EQ (probe (*window).statusMessage(), "Installing KV-Dust...");
    EXPECT_EQ (window->productModel().currentInstallId(), "kv-dust");
    EXPECT_EQ (window->productModel().queued(), juce::StringArray ({ "kv-5l", "kv-sibyl" }));
    // The busy buttons as ever, each with a Cancel of its own beside it.
    EXPECT_EQ (texts (*window), "kv-dust:Installing...(off)+Cancel kv-700t:Buy(off) kv-5l:Queued(off)+Cancel kv-glue:Reinstall(off) "
                                "kv-tamer:Buy(off) kv-sibyl:Queued(off)+Cancel");
    EXPECT_FALSE (probe (*window).control (Control::installAll).isEnabled());
    EXPECT_FALSE (probe (*window).findRow ("kv-glue")->button (ProductCard::Control::remove).isEnabled());
    EXPECT_EQ (probe (*window).findRow ("kv-dust")->progress(), 0.0);

    // Pressing Install on a queued product again changes nothing.
    window->productModel().enqueue ("kv-5l");
    EXPECT_EQ (window->productModel().queued().size(), 2);

    ASSERT_TRUE (pumpUntil ([&]
                            { return window->productModel().currentInstallId().isEmpty() && window->productModel().queued().isEmpty(); },
                            30000));
    EXPECT_EQ (probe (*window).statusMessage(), "KV-Sibyl 1.2.0 installed. Rescan plug-ins in your DAW.");
    EXPECT_FALSE (probe (*window).statusIsError());
    EXPECT_EQ (products::installedVersion ("kv-dust"), "1.4.2");
    EXPECT_EQ (products::installedVersion ("kv-5l"), "1.1.0");
    EXPECT_EQ (products::installedVersion ("kv-700t"), "");
    EXPECT_EQ (world.service.requestCount ("/v1/download"), 3);
    for (auto* row : probe (*window).cards())
        EXPECT_EQ (row->progress(), -1.0);
    EXPECT_EQ (texts (*window), "kv-dust:Reinstall kv-700t:Buy kv-5l:Reinstall kv-glue:Reinstall kv-tamer:Buy "
                                "kv-sibyl:Reinstall");
    EXPECT_EQ (probe (*window).findRow ("kv-dust")->status(), "Installed 1.4.2");
    EXPECT_EQ (probe (*window).control (Control::installedTab).detail, "4");

    window->clickInstallAll();
    EXPECT_EQ (probe (*window).statusMessage(), "Everything you own is already installed and up to date.");
    EXPECT_EQ (world.service.requestCount ("/v1/download"), 3);
}

TEST_F (MainWindow, AFailedInstallShowsItsErrorAndDropsTheQueue)
{
    devservice::Fault broken;
    broken.status = 500;
    broken.error = "SERVER_ERROR";
    world.service.addFault ("/v1/download", broken);

    auto window = loggedInWindow();
    ASSERT_NE (window, nullptr);
    window->productModel().enqueue ("kv-dust");
    window->productModel().enqueue ("kv-700t");
    window->productModel().enqueue ("kv-5l");
    EXPECT_EQ (window->productModel().queued().size(), 2);

    ASSERT_TRUE (pumpUntil ([&]
                            { return window->productModel().currentInstallId().isEmpty(); },
                            20000));
    EXPECT_TRUE (probe (*window).statusIsError());
    EXPECT_TRUE (probe (*window).statusMessage().isNotEmpty());
    EXPECT_TRUE (window->productModel().queued().isEmpty());
    EXPECT_EQ (world.service.requestCount ("/v1/download"), 1);
    EXPECT_EQ (texts (*window), "kv-dust:Install kv-700t:Install kv-5l:Install kv-glue:Install kv-tamer:Install "
                                "kv-sibyl:Install");

    // The next good action turns the status line back to normal.
    window->clickInstallAll();
    EXPECT_FALSE (probe (*window).statusIsError());
    EXPECT_EQ (probe (*window).statusMessage(), "Installing KV-Dust...");
    ASSERT_TRUE (pumpUntil ([&]
                            { return window->productModel().queued().isEmpty() && window->productModel().currentInstallId().isEmpty(); },
                            30000));
}

TEST_F (MainWindow, RemovesAProductAndReportsAFailedRemoval)
{
    auto window = loggedInWindow();
    ASSERT_NE (window, nullptr);
    const auto dust = installedBefore (*window, "kv-dust", "1.4.2");
    auto* row = probe (*window).findRow ("kv-dust");
    ASSERT_TRUE (row->button (ProductCard::Control::remove).isVisible());
    EXPECT_EQ (row->button (ProductCard::Control::remove).getBounds(), R (174, 215, 68, 32));
    EXPECT_EQ (row->button (ProductCard::Control::main).getBounds(), R (16, 215, 152, 32));

    window->clickRemove ("kv-dust");
    EXPECT_TRUE (window->isInstalling()) << "the removal runs on the install worker";
    ASSERT_TRUE (pumpUntil ([&]
                            { return ! window->isInstalling(); }));
    EXPECT_EQ (probe (*window).statusMessage(), "KV-Dust removed.");
    EXPECT_FALSE (probe (*window).statusIsError());
    EXPECT_FALSE (products::bundleFile (dust).exists());
    EXPECT_FALSE (row->button (ProductCard::Control::remove).isVisible());
    EXPECT_EQ (row->button (ProductCard::Control::main).getButtonText(), "Install");

    const auto tamer = *products::findProduct ("kv-tamer");
    makeBundle (tamer);
    window->refresh();
    world.settle();
    testsupport::Unremovable inUse (products::bundleFile (tamer).getChildFile ("Contents/x"));
    if (! inUse.active)
        GTEST_SKIP() << inUse.reason;
    window->clickRemove ("kv-tamer");
    ASSERT_TRUE (pumpUntil ([&]
                            { return ! window->isInstalling(); }));
    EXPECT_TRUE (probe (*window).statusIsError());
    EXPECT_TRUE (probe (*window).statusMessage().isNotEmpty());
    EXPECT_TRUE (products::bundleFile (tamer).exists());
    EXPECT_TRUE (probe (*window).findRow ("kv-tamer")->button (ProductCard::Control::remove).isVisible());
}

// The lock held by another process: the click returns at once (the window goes on
// painting), the lock's message shows, the bundle stays; once the lock is let go a
// second Remove does the work.
TEST_F (MainWindow, RemoveWhileAnotherProcessHoldsTheLockSaysSoAtOnce)
{
    auto window = loggedInWindow();
    ASSERT_NE (window, nullptr);
    const auto dust = installedBefore (*window, "kv-dust", "1.4.2");
    testsupport::LockHolder other (install::installLockFile(), world.temp.folder);
    if (! other.holding)
        GTEST_SKIP() << other.reason;

    // A click that waited for the lock would hold the message thread for the lock's whole
    // time-out; the outcome comes posted from the install worker.
    const auto clicked = juce::Time::getMillisecondCounterHiRes();
    window->clickRemove ("kv-dust");
    const auto clickMs = juce::Time::getMillisecondCounterHiRes() - clicked;
    EXPECT_LT (clickMs, install::installLockTimeoutMs / 2) << "the click waited on the lock";
    EXPECT_TRUE (window->isInstalling());
    EXPECT_FALSE (probe (*window).statusIsError());
    ASSERT_TRUE (pumpUntil ([&]
                            { return ! window->isInstalling(); }));
    EXPECT_EQ (probe (*window).statusMessage(), juce::String (install::installLockBusyMessage));
    EXPECT_TRUE (probe (*window).statusIsError());
    EXPECT_TRUE (products::bundleFile (dust).getChildFile ("Contents/x").existsAsFile());
    EXPECT_EQ (products::installedVersion ("kv-dust"), "1.4.2");

    other.release();
    window->clickRemove ("kv-dust");
    ASSERT_TRUE (pumpUntil ([&]
                            { return ! window->isInstalling(); }));
    EXPECT_EQ (probe (*window).statusMessage(), "KV-Dust removed.");
    EXPECT_FALSE (products::bundleFile (dust).exists());
}

// A script's install holds the lock: "Install all" downloads, waits its turn without
// a word of failure, and installs once the lock is free.
TEST_F (MainWindow, InstallAllWhileAnotherInstallHoldsTheLockWaitsItsTurn)
{
    devservice::Account account;
    account.products = { "kv-dust" };
    auto window = loggedInWindow (account);
    ASSERT_NE (window, nullptr);
    testsupport::LockHolder other (install::installLockFile(), world.temp.folder);
    if (! other.holding)
        GTEST_SKIP() << other.reason;
    ASSERT_EQ (testsupport::openDescriptorsOf (install::installLockFile()), 0);

    window->clickInstallAll();
    ASSERT_TRUE (pumpUntil ([&]
                            { return probe (*window).findRow ("kv-dust")->button (ProductCard::Control::main).getButtonText() == "Installing..."; }));
    // The worker keeps the lock file open while it waits for the lock; an install that gave
    // up on it would end in the lock's message, not in the one after the release below.
    ASSERT_TRUE (pumpUntil ([&]
                            { return testsupport::openDescriptorsOf (install::installLockFile()) > 0; },
                            30000));
    EXPECT_TRUE (window->isInstalling());
    EXPECT_FALSE (probe (*window).statusIsError());
    EXPECT_FALSE (products::bundleFile (*products::findProduct ("kv-dust")).exists());

    other.release();
    ASSERT_TRUE (pumpUntil ([&]
                            { return ! window->isInstalling(); },
                            30000));
    EXPECT_EQ (probe (*window).statusMessage(), "KV-Dust 1.4.2 installed. Rescan plug-ins in your DAW.");
    EXPECT_EQ (products::installedVersion ("kv-dust"), "1.4.2");
}

// With the service out of reach there is no catalogue to compare with: "Install all"
// cannot see what to install, says so in red and starts nothing.
TEST_F (MainWindow, InstallAllWithoutACatalogueSaysItCannotSeeWhatToInstall)
{
    devservice::Fault unavailable;
    unavailable.status = 503;
    world.service.addFault ("/v1/catalog", unavailable, -1);
    auto window = world.makeWindow();
    ASSERT_TRUE (world.service.waitForRequests ("/v1/catalog", 1, 10000));
    ASSERT_TRUE (pumpUntil ([&]
                            { return probe (*window).statusIsError(); }));
    ASSERT_TRUE (world.logIn (*window));
    window->setMessage ({}, false);

    window->clickInstallAll();
    EXPECT_EQ (probe (*window).statusMessage(), "Couldn't reach OSKEL AUDIO. Check your internet connection.");
    EXPECT_TRUE (probe (*window).statusIsError());
    EXPECT_FALSE (window->isInstalling());
    EXPECT_TRUE (window->productModel().queued().isEmpty());
    // A job starts from the click or from a call it posts, and runs until its end is handled.
    ASSERT_TRUE (testsupport::pumpPosted());
    EXPECT_FALSE (window->isInstalling());
    EXPECT_EQ (world.service.requestCount ("/v1/download"), 0);
}

// The downloading card keeps its "Installing..." and offers a Cancel of its
// own: a click ends that job alone, leaves the old bundle and no temporary file, and the
// queue goes on.
TEST_F (MainWindow, CancelFromTheCardEndsThatDownloadAndTheQueueGoesOn)
{
    devservice::Fault stalled;
    stalled.stallAfterBytes = 1024;
    world.service.addFault ("/v1/download", stalled);
    auto window = loggedInWindow();
    ASSERT_NE (window, nullptr);
    const auto dust = installedBefore (*window, "kv-dust", "1.0.0");

    window->productModel().enqueue ("kv-dust");
    window->productModel().enqueue ("kv-5l");
    auto* row = probe (*window).findRow ("kv-dust");
    EXPECT_EQ (row->button (ProductCard::Control::main).getButtonText(), "Installing...");
    EXPECT_FALSE (row->button (ProductCard::Control::main).isEnabled());
    EXPECT_TRUE (row->button (ProductCard::Control::cancel).isVisible());
    EXPECT_TRUE (probe (*window).findRow ("kv-5l")->button (ProductCard::Control::cancel).isVisible());
    ASSERT_TRUE (world.service.waitForRequests ("/v1/download", 1, 10000));

    probe (*window).clickCard ("kv-dust", ProductCard::Control::cancel);
    ASSERT_TRUE (pumpUntil ([&]
                            { return window->productModel().currentInstallId() == "kv-5l"; }));
    EXPECT_EQ (products::installedVersion ("kv-dust"), "1.0.0");
    EXPECT_TRUE (products::bundleFile (dust).getChildFile ("Contents/x").existsAsFile());
    ASSERT_TRUE (pumpUntil ([&]
                            { return ! window->isInstalling() && window->productModel().queued().isEmpty(); }));
    EXPECT_EQ (world.service.requestCount ("/v1/download"), 2);
    EXPECT_EQ (products::installedVersion ("kv-5l"), "1.1.0");
    EXPECT_EQ (probe (*window).findRow ("kv-dust")->status(), "Installed 1.0.0" + juce::String::fromUTF8 ("  \xe2\x86\x92  1.4.2 available"));
    // The stand-in service keeps its packages in a folder of its own there.
    for (auto& left : world.sandbox.tmp.findChildFiles (juce::File::findFilesAndDirectories, false))
        EXPECT_TRUE (left.getFileName().startsWith ("oskel-dev-service-")) << left.getFullPathName();
    EXPECT_EQ (row->button (ProductCard::Control::main).getButtonText(), "Update");
}

namespace
{
/** Clicks where the card's Cancel was the moment its product's job has ended, as a
    person whose click was on its way to the Cancel would: the Cancel itself, and whatever
    of the card lies at its place now. */
struct LateClicks : ProductModel::Listener
{
    MainComponent& window;
    juce::String id;
    int clicks = 0;
    juce::Component* hit = nullptr;

    LateClicks (MainComponent& w, const juce::String& productId) : window (w), id (productId) { window.productModel().addListener (this); }
    ~LateClicks() override { window.productModel().removeListener (this); }

    void jobNews (const JobNews& news) override
    {
        if (news.kind != JobNews::Kind::succeeded || news.product.id != id)
            return;
        // Posted, so it arrives as the next event after the end has been shown.
        auto* card = probe (window).findRow (id);
        const auto place = card->button (ProductCard::Control::cancel).getBounds().getCentre();
        juce::MessageManager::callAsync ([this, card, place]
                                         {
                                             probe (window).clickCard (id, ProductCard::Control::cancel);
                                             for (auto control : { ProductCard::Control::main, ProductCard::Control::remove })
                                                 if (card->button (control).isVisible() && card->button (control).getBounds().contains (place))
                                                     probe (window).clickCard (id, control);
                                             hit = card->getComponentAt (place);
                                             ++clicks; });
    }
};
} // namespace

TEST_F (MainWindow, AClickOnCancelJustAsTheJobEndsStartsNothingAndRemovesNothing)
{
    auto window = loggedInWindow();
    ASSERT_NE (window, nullptr);
    LateClicks late (*window, "kv-dust");

    probe (*window).clickCardButton ("kv-dust");
    ASSERT_TRUE (pumpUntil ([&]
                            { return late.clicks == 1; }));
    ASSERT_TRUE (testsupport::pumpPosted());

    auto* row = probe (*window).findRow ("kv-dust");
    EXPECT_FALSE (window->isInstalling());
    EXPECT_TRUE (window->productModel().queued().isEmpty());
    EXPECT_EQ (world.service.requestCount ("/v1/download"), 1);
    EXPECT_EQ (products::installedVersion ("kv-dust"), "1.4.2");
    EXPECT_TRUE (products::bundleFile (*products::findProduct ("kv-dust")).isDirectory());
    EXPECT_FALSE (row->button (ProductCard::Control::cancel).isVisible());
    EXPECT_EQ (late.hit, row) << "only the picture lies where the Cancel was";
    EXPECT_EQ (row->button (ProductCard::Control::main).getButtonText(), "Reinstall");
    EXPECT_TRUE (row->button (ProductCard::Control::remove).isVisible());

    // A moment later the Reinstall that took the busy button's place does what it says.
    world.settle();
    probe (*window).clickCardButton ("kv-dust");
    EXPECT_TRUE (window->isInstalling());
    ASSERT_TRUE (pumpUntil ([&]
                            { return ! window->isInstalling(); }));
    EXPECT_EQ (world.service.requestCount ("/v1/download"), 2);
}

TEST_F (MainWindow, AButtonThatChangedWhatItDoesTakesNoClickForAMoment)
{
    auto window = loggedInWindow();
    ASSERT_NE (window, nullptr);
    auto* row = probe (*window).findRow ("kv-dust");
    ASSERT_EQ (row->button (ProductCard::Control::main).getButtonText(), "Install");
    world.settle();

    // The bundle appears from outside: "Install" becomes "Reinstall" and "Remove" takes a
    // part of its place while a click may be on its way to it.
    const auto dust = *products::findProduct ("kv-dust");
    makeBundle (dust);
    products::recordInstalledVersion ("kv-dust", "1.4.2");
    window->refresh();
    window->clickRemove ("kv-dust");
    probe (*window).clickCardButton ("kv-dust");
    EXPECT_FALSE (window->isInstalling());
    EXPECT_TRUE (products::bundleFile (dust).isDirectory());
    EXPECT_EQ (world.service.requestCount ("/v1/download"), 0);

    world.settle();
    window->clickRemove ("kv-dust");
    EXPECT_TRUE (window->isInstalling());
    ASSERT_TRUE (pumpUntil ([&]
                            { return ! window->isInstalling(); }));
    EXPECT_FALSE (products::bundleFile (dust).exists());
}

// The card while its package comes: its "Installing..." and bar, with the
// bytes over the foot of the picture and a Cancel across from the badge. With
// RUZAVIZ_TEST_PICTURES set, the picture is kept there to be looked at.
TEST_F (MainWindow, TheDownloadingCardShowsItsBytesAndACancelBesideTheDocumentedTexts)
{
    Look look;
    juce::LookAndFeel::setDefaultLookAndFeel (&look);
    auto products = devservice::defaultProducts();
    products[0].packageSize = 4 << 20;
    world.service.setProducts (products);
    devservice::Fault stalled;
    stalled.stallAfterBytes = 1 << 20;
    world.service.addFault ("/v1/download", stalled);
    auto window = loggedInWindow();
    ASSERT_NE (window, nullptr);

    probe (*window).clickCardButton ("kv-dust");
    // Every card's button is off while the installer is busy; the queue takes it all the same.
    window->productModel().enqueue ("kv-5l");
    auto* row = probe (*window).findRow ("kv-dust");
    ASSERT_TRUE (pumpUntil ([&]
                            { return row->jobLine().startsWith ("1.0 of 4.2 MB"); }));
    EXPECT_EQ (row->status(), juce::String::fromUTF8 ("Not installed  \xc2\xb7  v1.4.2"));
    EXPECT_EQ (row->button (ProductCard::Control::main).getButtonText(), "Installing...");
    EXPECT_EQ (row->button (ProductCard::Control::main).getBounds(), R (16, 215, 226, 32));
    EXPECT_EQ (row->button (ProductCard::Control::cancel).getBounds(), R (174, 12, 72, 24));
    EXPECT_TRUE (row->button (ProductCard::Control::cancel).isVisible());
    EXPECT_GT (row->progress(), 0.2);
    EXPECT_EQ (probe (*window).findRow ("kv-5l")->button (ProductCard::Control::main).getButtonText(), "Queued");
    EXPECT_TRUE (probe (*window).findRow ("kv-5l")->jobLine().isEmpty());

    const auto picture = window->createComponentSnapshot (window->getLocalBounds(), true, 2.0f);
    const auto kept = juce::SystemStats::getEnvironmentVariable ("RUZAVIZ_TEST_PICTURES", {});
    if (kept.isNotEmpty())
    {
        const auto file = juce::File (kept).getChildFile ("downloading-card.png");
        file.getParentDirectory().createDirectory();
        file.deleteFile();
        juce::FileOutputStream out (file);
        EXPECT_TRUE (out.openedOk() && juce::PNGImageFormat().writeImageToStream (picture, out));
    }
    window.reset();
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

// Two refreshes whose replies come back in the other order: the later fetch's stands.
TEST_F (MainWindow, ALateReplyOfAnEarlierFetchNeverOverwritesALaterOne)
{
    auto window = loggedInWindow();
    ASSERT_NE (window, nullptr);
    world.service.clearLog();
    devservice::Fault oldAndSlow;
    oldAndSlow.hangMs = 1500;
    oldAndSlow.replaceBody = true;
    oldAndSlow.replacement = R"({"products": [{"id": "kv-dust", "version": "0.9.0"}]})";
    world.service.addFault ("/v1/catalog", oldAndSlow);

    probe (*window).clickRefresh();
    ASSERT_TRUE (world.service.waitForRequests ("/v1/catalog", 1, 10000));
    probe (*window).clickRefresh();
    const auto newest = juce::String::fromUTF8 ("Not installed  \xc2\xb7  v1.4.2");
    ASSERT_TRUE (pumpUntil ([&]
                            { return world.service.requestCount ("/v1/catalog") == 2 && probe (*window).findRow ("kv-dust")->status() == newest; }));
    // Past the slow reply's arrival.
    ASSERT_TRUE (testsupport::pumpPastTimers (2500, 10000));
    EXPECT_EQ (probe (*window).findRow ("kv-dust")->status(), newest);
}

TEST_F (MainWindow, RefreshTwiceStartsTwoFetchesAndTwoChecks)
{
    devservice::Fault unavailable;
    unavailable.status = 503;
    auto window = loggedInWindow();
    ASSERT_NE (window, nullptr);
    world.service.clearLog();

    window->setMessage ("Before the clicks.", false);
    probe (*window).clickRefresh();
    EXPECT_EQ (probe (*window).statusMessage(), "Before the clicks."); // the click itself shows nothing
    // The second fetch fails: being the later one, its answer stands whenever the first's comes.
    EXPECT_TRUE (world.service.waitForRequests ("/v1/catalog", 1, 10000));
    world.service.addFault ("/v1/catalog", unavailable);
    probe (*window).clickRefresh();
    EXPECT_TRUE (world.service.waitForRequests ("/v1/catalog", 2, 10000));
    EXPECT_TRUE (world.service.waitForRequests (testsupport::updateManifestPath(), 2, 10000));

    // The later one failed: its message shows and the versions of the earlier reply stay.
    ASSERT_TRUE (pumpUntil ([&]
                            { return probe (*window).statusIsError(); }));
    EXPECT_EQ (probe (*window).statusMessage(), "Couldn't reach OSKEL AUDIO. Check your internet connection. The service is busy. Try again in a few minutes.");
    EXPECT_EQ (probe (*window).findRow ("kv-dust")->status(), juce::String::fromUTF8 ("Not installed  \xc2\xb7  v1.4.2"));
    EXPECT_TRUE (window->selfUpdateCard().isVisible());
}

TEST_F (MainWindow, StartsTheSelfUpdateFromTheCardAndReportsTheOutcome)
{
    testsupport::ScopedEnv dryRun ("OSKEL_UPDATE_DRYRUN", "1");
    auto window = world.makeWindow();
    ASSERT_TRUE (world.waitForStartRequests (*window));

    window->startOfferedUpdate();
    EXPECT_EQ (probe (*window).statusMessage(), "Downloading OSKEL AUDIO Ruzaviz 0.2.0...");
    EXPECT_TRUE (window->selfUpdate().isDownloading());
    ASSERT_TRUE (pumpUntil ([&]
                            { return ! window->selfUpdate().isDownloading(); },
                            20000));
    EXPECT_TRUE (probe (*window).statusMessage().startsWith ("dry run: ")) << probe (*window).statusMessage();
    EXPECT_FALSE (probe (*window).statusIsError());
    const juce::File checked (probe (*window).statusMessage().fromFirstOccurrenceOf ("dry run: ", false, false));
    EXPECT_TRUE (checked.existsAsFile()) << checked.getFullPathName();

    devservice::Fault missing;
    missing.status = 404;
    world.service.addFault ("/downloads/ruzaviz-setup-0.2.0.run", missing);
    window->startOfferedUpdate();
    ASSERT_TRUE (pumpUntil ([&]
                            { return ! window->selfUpdate().isDownloading(); },
                            20000));
    EXPECT_EQ (probe (*window).statusMessage(), "Couldn't download the update (404). You can also download the setup program from 127.0.0.1.");
    EXPECT_TRUE (probe (*window).statusIsError());

    // What the status line named is still there when the person looks, the window gone too.
    window.reset();
    EXPECT_TRUE (checked.existsAsFile()) << checked.getFullPathName();
}

TEST_F (MainWindow, RefreshesOnEveryFiftiethTickUnlessBusy)
{
    auto window = loggedInWindow();
    ASSERT_NE (window, nullptr);
    window->stopTimer();

    // A bundle that appears outside the application shows at the next housekeeping step,
    // which comes within 50 ticks; from there on every fiftieth tick is one.
    const auto notInstalled = juce::String::fromUTF8 ("Not installed  \xc2\xb7  v2.0.1");
    makeBundle (*products::findProduct ("kv-700t"));
    auto* row = probe (*window).findRow ("kv-700t");
    ASSERT_EQ (row->status(), notInstalled);
    int ticks = 0;
    while (row->status() != "Installed" && ticks < 50)
    {
        window->advanceTimer (1);
        ++ticks;
    }
    ASSERT_EQ (row->status(), "Installed");
    juce::File (products::bundleFile (*products::findProduct ("kv-700t"))).deleteRecursively();
    window->advanceTimer (49);
    EXPECT_EQ (row->status(), "Installed");
    window->advanceTimer (1);
    EXPECT_EQ (row->status(), notInstalled);
    makeBundle (*products::findProduct ("kv-700t"));
    window->advanceTimer (50);
    EXPECT_EQ (row->status(), "Installed");

    // While a login waits for its outcome the steps leave the cards alone. The outcome is
    // posted, so it cannot arrive while the steps run.
    devservice::Fault refused;
    refused.status = 500;
    world.service.addFault ("/v1/device/start", refused);
    window->clickLogin();
    ASSERT_TRUE (window->isWaitingForBrowser());
    juce::File (products::bundleFile (*products::findProduct ("kv-700t"))).deleteRecursively();
    window->advanceTimer (50);
    EXPECT_EQ (row->status(), "Installed");

    ASSERT_TRUE (pumpUntil ([&]
                            { return ! window->isWaitingForBrowser(); },
                            10000));
    makeBundle (*products::findProduct ("kv-700t"));
    window->advanceTimer (49);
    EXPECT_NE (row->status(), "Installed");
    window->advanceTimer (1);
    EXPECT_EQ (row->status(), "Installed");
}

TEST_F (MainWindow, ChecksForAnUpdateEverySixHoursUnlessOneIsDownloading)
{
    testsupport::ScopedEnv dryRun ("OSKEL_UPDATE_DRYRUN", "1");
    auto window = world.makeWindow();
    ASSERT_TRUE (world.waitForStartRequests (*window));
    window->stopTimer();
    // A login that nobody confirms keeps the refreshes off, so only the six-hourly step runs.
    window->clickLogin();
    // One housekeeping step is 50 ticks of 30 ms, or 1.5 s, and 14400 of them make 21600 s, six
    // hours. The test runs all 720000 ticks in one call.
    const int sixHours = 14400 * 50; // ticks of 30 ms
    const auto checks = [&]
    { return world.service.requestCount (testsupport::updateManifestPath()); };

    // The download's end is posted, so it is still running through all of the steps.
    window->startOfferedUpdate();
    ASSERT_TRUE (window->selfUpdate().isDownloading());
    // The six hours run out during the download, so this check is due but not made, and the count
    // stays at the one from the start.
    window->advanceTimer (sixHours);

    // Once nothing of the updater runs, every check it started has been answered.
    const auto updaterIdle = [&]
    { return ! window->selfUpdate().isDownloading() && ! window->selfUpdate().isWorking(); };
    ASSERT_TRUE (pumpUntil (updaterIdle, 30000));
    EXPECT_EQ (checks(), 1);
    ASSERT_TRUE (window->isWaitingForBrowser());
    window->advanceTimer (sixHours);
    // The second interval passes with the updater idle and adds one check: 1 + 1 = 2.
    EXPECT_TRUE (world.service.waitForRequests (testsupport::updateManifestPath(), 2, 30000));
    ASSERT_TRUE (pumpUntil (updaterIdle, 30000));
    EXPECT_EQ (checks(), 2);
}

TEST_F (MainWindow, ATabClickShowsTheListFromTheTop)
{
    auto window = world.makeWindow();
    ASSERT_TRUE (world.logIn (*window));
    window->setSize (1120, 500); // two lines of cards no longer fit
    probe (*window).scrollCardsTo (150);
    ASSERT_EQ (probe (*window).cardView().getViewPositionY(), 150);
    window->selectTab (1);
    EXPECT_EQ (probe (*window).cardView().getViewPosition(), juce::Point<int> (0, 0));
    window->selectTab (0);
    EXPECT_EQ (probe (*window).currentTab(), 0);
    EXPECT_EQ (probe (*window).cardGrid().getHeight(), 2 * 283);
}

TEST_F (MainWindow, AnimatesTheHoverOnlyWhileItMoves)
{
    auto window = world.makeWindow();
    window->stopTimer();
    auto* row = probe (*window).cards()[0];
    row->setHovered (true);
    window->advanceTimer (1);
    EXPECT_FLOAT_EQ (row->hoverLevel(), 0.25f);
    window->advanceTimer (1);
    EXPECT_FLOAT_EQ (row->hoverLevel(), 0.4375f);
    window->advanceTimer (40);
    const float settled = row->hoverLevel();
    EXPECT_GT (settled, 0.99f);
    EXPECT_LT (settled, 1.0f); // approaches, never snapped
    window->advanceTimer (1);
    EXPECT_EQ (row->hoverLevel(), settled);
    EXPECT_EQ (probe (*window).cards()[1]->hoverLevel(), 0.0f);

    row->setHovered (false);
    window->advanceTimer (1);
    EXPECT_LT (row->hoverLevel(), settled);
}

TEST_F (MainWindow, LaysItselfOutAtDegenerateSizes)
{
    auto window = world.makeWindow();
    for (auto size : { juce::Point<int> (1120, 720), { 1120, 90 }, { 200, 720 }, { 0, 0 } })
    {
        window->setSize (size.x, size.y);
        const auto expected = windowlayout::childBounds (size.x, size.y, false);
        EXPECT_EQ (probe (*window).control (Control::installAll).getBounds(), expected.installAllButton);
        EXPECT_EQ (probe (*window).cardView().getBounds(), expected.viewport);
        EXPECT_EQ (probe (*window).control (Control::login).getBounds(), expected.loginButton);
        // Painting a degenerate size must not trip over negative rectangles either.
        if (size.x > 0)
            window->createComponentSnapshot (window->getLocalBounds());
    }
}

TEST_F (MainWindow, LaysOutAndPaintsFromTheRecordItReadAtTheLastRefresh)
{
    auto window = world.makeWindow();
    ASSERT_TRUE (world.logIn (*window));
    const auto loggedInViewport = probe (*window).cardView().getBounds();

    // Gone between two refreshes: layout and painting still show the login they read.
    ASSERT_TRUE (account::AccountStore().remove());
    window->setSize (1120, 700);
    window->setSize (1120, 720);
    window->createComponentSnapshot (window->getLocalBounds());
    EXPECT_TRUE (window->isLoggedIn());
    EXPECT_TRUE (probe (*window).cardView().isVisible());
    EXPECT_EQ (probe (*window).cardView().getBounds(), loggedInViewport);

    window->refresh();
    EXPECT_FALSE (window->isLoggedIn());
    EXPECT_FALSE (probe (*window).cardView().isVisible());
    EXPECT_TRUE (probe (*window).control (Control::login).isVisible());
}

TEST_F (MainWindow, IgnoresResultsThatArriveAfterItIsGone)
{
    devservice::Fault slow;
    slow.hangMs = 700;
    world.service.addFault ("/v1/catalog", slow);
    world.service.addFault (testsupport::updateManifestPath(), slow);
    devservice::Fault slowBody;
    slowBody.chunkDelayMs = 200;
    world.service.addFault ("/v1/download", slowBody, -1);
    {
        auto first = world.makeWindow();
        ASSERT_TRUE (world.logIn (*first));
        first->productModel().enqueue ("kv-dust"); // a download in progress
        probe (*first).clickRefresh();             // a catalogue fetch and an update check on their way
        first->clickLogin();                       // and a login waiting for the browser
    }
    // Every worker of the window is joined with it: what they posted is queued by now, and
    // catalogue, manifest, download and login results all come back to nobody.
    ASSERT_TRUE (testsupport::pumpPosted());
}

TEST_F (MainWindow, TabWalksEveryButtonInReadingOrderUnderTheTitlesScreenReadersHear)
{
    // Gives the first card a Remove button, so that both buttons of a card appear in the order
    // below.
    makeBundle (*products::findProduct ("kv-dust"));
    auto window = world.makeWindow();
    ASSERT_TRUE (world.waitForStartRequests (*window));
    ASSERT_TRUE (pumpUntil ([&]
                            { return window->selfUpdateCard().isVisible(); }));

    auto stops = [&]
    {
        // A focus stop that is neither a button nor the update card becomes a question mark and
        // fails the comparison.
        juce::StringArray titles;
        // The traverser yields the order the Tab key follows, so a missing, extra or misplaced
        // stop shows up as a different text.
        for (auto* c : window->createKeyboardFocusTraverser()->getAllComponents (window.get()))
        {
            // What the buttons' accessibility handlers hand to a screen reader.
            if (auto* btn = dynamic_cast<Btn*> (c))
                titles.add (btn->getAccessibleTitle());
            else if (auto* card = dynamic_cast<update::UpdateCard*> (c))
                titles.add (card->getAccessibleTitle());
            else
                titles.add ("?");
        }
        return titles.joinIntoString (" | ");
    };
    EXPECT_EQ (stops(), "Update available, Ruzaviz 0.2.0 | Shop plug-ins | Log in");

    ASSERT_TRUE (world.logIn (*window));
    // The first card contributes Reinstall and Remove, the five others Install. The account button
    // comes last, and its title joins caption and detail with a comma.
    EXPECT_EQ (stops(), "All plug-ins | Installed | Updates | Update available, Ruzaviz 0.2.0 | Shop plug-ins | "
                        "Install all | Refresh | Reinstall | Remove | Install | Install | Install | Install | Install | "
                        "listener@example.com, Logged in");
}
