#include "support/WindowWorld.h"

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

WindowWorld::WindowWorld (devservice::Options options) : service (std::move (options))
{
    home = temp.file ("home");
    vst3 = temp.file ("plugins/VST3");
    for (auto* name : { "home", "data", "config", "state", "tmp", "plugins" })
        temp.file (name).createDirectory();

    auto set = [] (std::optional<ScopedEnv>& env, const char* name, const juce::File& f)
    { env.emplace (name, f.getFullPathName().toRawUTF8()); };
    set (homeEnv, "HOME", home);
    set (dataEnv, "XDG_DATA_HOME", temp.file ("data"));
    set (configEnv, "XDG_CONFIG_HOME", temp.file ("config"));
    set (stateEnv, "XDG_STATE_HOME", temp.file ("state"));
    set (tmpEnv, "TMPDIR", temp.file ("tmp"));
    set (vst3Env, "OSKEL_VST3_DIR", vst3);

    // No test may start a real browser: a stand-in on PATH writes down what it was given.
    auto bin = temp.file ("bin");
    bin.createDirectory();
    browserLog = temp.file ("browser.log");
    auto opener = bin.getChildFile ("xdg-open");
    opener.replaceWithText ("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + browserLog.getFullPathName() + "'\n",
                            false, false, "\n");
    opener.setExecutePermission (true);
    pathEnv.emplace ("PATH", (bin.getFullPathName() + ":" + juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin:/bin")).toRawUTF8());

    service.start();
    baseUrl = service.baseUrl();
    apiEnv.emplace ("OSKEL_API", baseUrl.toRawUTF8());
    siteEnv.emplace ("OSKEL_SITE", baseUrl.toRawUTF8());
    manifestEnv.emplace ("OSKEL_DIRADOZ_MANIFEST", nullptr);
    dryRunEnv.emplace ("OSKEL_UPDATE_DRYRUN", nullptr);
}

WindowWorld::~WindowWorld() { service.stop(); }

std::unique_ptr<MainComponent> WindowWorld::makeWindow()
{
    auto window = std::make_unique<MainComponent>();
    window->openPage = [this] (const juce::String& address)
    { opened.add (address); };
    return window;
}

void WindowWorld::storeAccount (const devservice::Account& account)
{
    service.setAccount (account);
    AccountStore().write (service.makeLicenseText (account));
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
    return window.accountButton.isVisible();
}

bool WindowWorld::waitForStartRequests (MainComponent& window, int catalogueRequests)
{
    // The replies are posted to the message loop; pump until both have been handled.
    return service.waitForRequests ("/v1/catalog", catalogueRequests, 10000)
           && service.waitForRequests (testsupport::updateManifestPath(), catalogueRequests, 10000)
           && pumpUntil ([&]
                         { return window.updateCard.isVisible() && catalogueVersion (window.catalogue, "kv-dust").isNotEmpty(); },
                         10000);
}

juce::StringArray WindowWorld::environment() const
{
    juce::StringArray env;
    env.add ("PATH=" + juce::SystemStats::getEnvironmentVariable ("PATH", {}));
    env.add ("HOME=" + home.getFullPathName());
    env.add ("XDG_DATA_HOME=" + temp.file ("data").getFullPathName());
    env.add ("XDG_CONFIG_HOME=" + temp.file ("config").getFullPathName());
    env.add ("XDG_STATE_HOME=" + temp.file ("state").getFullPathName());
    env.add ("TMPDIR=" + temp.file ("tmp").getFullPathName());
    env.add ("OSKEL_VST3_DIR=" + vst3.getFullPathName());
    env.add ("OSKEL_API=" + baseUrl);
    env.add ("OSKEL_SITE=" + baseUrl);
    return env;
}
} // namespace testsupport
