#include "support/WindowWorld.h"
#include "support/WindowProbe.h"

#include "account/AccountStore.h"
#include "ui/main/MainComponent.h"

namespace testsupport
{
devservice::Options WindowWorld::autoConfirming()
{
    devservice::Options options;
    options.autoConfirm = true;
    return options;
}

WindowWorld::WindowWorld (devservice::Options options)
    : temp (sandbox.temp), home (sandbox.home), vst3 (sandbox.vst3), service (std::move (options))
{
    // No test may start a real browser: a stand-in on PATH writes down what it was given.
    auto bin = temp.file ("bin");
    bin.createDirectory();
    browserLog = temp.file ("browser.log");
    auto opener = bin.getChildFile ("xdg-open");
    // Written without a byte order mark and with plain line feeds, since the "#!" must be the
    // first bytes. Each call appends its first argument as one line.
    opener.replaceWithText ("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + browserLog.getFullPathName() + "'\n",
                            false, false, "\n");
    opener.setExecutePermission (true);
    pathEnv.emplace ("PATH", (bin.getFullPathName() + ":" + juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin:/bin")).toRawUTF8());

    service.start();
    baseUrl = service.baseUrl();
    apiEnv.emplace ("OSKEL_API", baseUrl.toRawUTF8());
    siteEnv.emplace ("OSKEL_SITE", baseUrl.toRawUTF8());
    // Null unsets these two, so values from the shell that started the tests do not reach the
    // window.
    manifestEnv.emplace ("OSKEL_DIRADOZ_MANIFEST", nullptr);
    dryRunEnv.emplace ("OSKEL_UPDATE_DRYRUN", nullptr);
}

WindowWorld::~WindowWorld() { service.stop(); }

std::unique_ptr<MainComponent> WindowWorld::makeWindow()
{
    auto window = std::make_unique<MainComponent>();
    window->openPage = [this] (const juce::String& address)
    { opened.add (address); };
    // The shift is read at each call, so settle also moves the clock of windows already made.
    window->productModel().clock = [this]
    { return juce::Time::getMillisecondCounterHiRes() + clockShiftMs; };
    return window;
}

// The extra millisecond puts the clock past the limit, not on it. Shifts add up over repeated
// calls.
void WindowWorld::settle() { clockShiftMs += ProductCard::settleMs + 1.0; }

void WindowWorld::storeAccount (const devservice::Account& account)
{
    service.setAccount (account);
    account::AccountStore().write (service.makeLicenseText (account));
}

juce::StringArray WindowWorld::browserOpenings() const
{
    juce::StringArray lines;
    lines.addLines (browserLog.loadFileAsString());
    lines.removeEmptyStrings();
    return lines;
}

bool WindowWorld::logIn (MainComponent& window, const devservice::Account& account)
{
    storeAccount (account);
    window.refresh();
    return probe (window).control (WindowProbe::Control::account).isVisible();
}

// The three waits run in turn, each with its own 10 seconds, so a failure can take about 30.
bool WindowWorld::waitForStartRequests (MainComponent& window, int catalogueRequests)
{
    // The replies are posted to the message loop; pump until both have been handled.
    return service.waitForRequests ("/v1/catalog", catalogueRequests, 10000)
           && service.waitForRequests (testsupport::updateManifestPath(), catalogueRequests, 10000)
           && pumpUntil ([&]
                         { return window.selfUpdateCard().isVisible() && products::catalogueVersion (window.catalogueEntries(), "kv-dust").isNotEmpty(); },
                         10000);
}

juce::StringArray WindowWorld::environment() const
{
    auto env = sandbox.environment();
    env.add ("PATH=" + juce::SystemStats::getEnvironmentVariable ("PATH", {}));
    env.add ("OSKEL_API=" + baseUrl);
    env.add ("OSKEL_SITE=" + baseUrl);
    return env;
}
} // namespace testsupport
