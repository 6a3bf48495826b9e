#pragma once

#include <optional>

#include "support/Sandbox.h"
#include "tools/dev-service/DevService.h"

class MainComponent;

namespace testsupport
{
/** Everything a main component reaches, kept private to one test: a `Sandbox` (HOME, the
    XDG folders, TMPDIR and the VST3 folder), a stand-in browser first on PATH, and the
    stand-in service and web site on a loopback port behind OSKEL_API and OSKEL_SITE. */
struct WindowWorld
{
    explicit WindowWorld (devservice::Options options = autoConfirming());
    ~WindowWorld();

    static devservice::Options autoConfirming();

    /** A main component whose web pages are recorded in `opened` instead of shown, on a
        clock that `settle` moves on. */
    std::unique_ptr<MainComponent> makeWindow();

    /** Moves the windows' clock past the time a card's control that just changed takes no
        click, as a person's next click comes later. */
    void settle();

    /** Stores the stand-in's account record as a confirmed login would. */
    void storeAccount (const devservice::Account& account = {});

    /** Addresses the program handed to the browser (a stand-in `xdg-open` on PATH records them). */
    juce::StringArray browserOpenings() const;

    /** Stores the account as a confirmed login would and refreshes the window; the login
        through the browser has tests of its own. */
    bool logIn (MainComponent& window, const devservice::Account& account = {});

    /** Waits until the first catalogue and update check of a new window have been answered. */
    bool waitForStartRequests (MainComponent& window, int catalogueRequests = 1);

    /** The NAME=VALUE entries a started process needs to live in the same world. */
    juce::StringArray environment() const;

    Sandbox sandbox;
    /** The sandbox's folder, for a test's own files beside it. */
    TempFolder& temp;
    juce::File home, vst3, browserLog;
    devservice::DevService service;
    juce::String baseUrl;
    juce::StringArray opened;
    double clockShiftMs = 0.0;

private:
    std::optional<ScopedEnv> pathEnv, apiEnv, siteEnv, manifestEnv, dryRunEnv;
};
} // namespace testsupport
