#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "account/AccountWorker.h"
#include "core/ReceiverGuard.h"
#include "ui/main/WindowHooks.h"

/** The login through the browser and the logout from the account menu, with the status
    messages they give. The window owns it, shows its waiting state and hands it the
    clicks of its login button and account card.

    Threads: message thread only. The account worker posts its results there; they, and a
    menu choice, reach this flow only while it lives (its destructor cuts their guard). */
class LoginFlow
{
public:
    /** The account menu's choices, as `PopupMenu` reports them (0 when dismissed). */
    enum MenuItem
    {
        myAccountItem = 1,
        logOutItem = 2
    };

    LoginFlow (account::AccountWorker& accountWorker, WindowHooks window);
    ~LoginFlow();

    /** The login button's click: the waiting state and its message, then the worker's login. */
    void onLoginClicked();

    /** True from a login's start until its outcome arrives. */
    bool isWaitingForBrowser() const { return waitingForBrowser; }

    /** The account card's click: the menu opens upwards from `accountButton`, at least as
        wide; its choice arrives in `accountMenuChosen`. */
    void showAccountMenu (juce::Component& accountButton);

    /** "My account" opens the account page; "Log out" starts the logout. */
    void accountMenuChosen (int result);

    /** The status line after a logout. */
    static constexpr const char* loggedOutMessage = "You're logged out. Your installed plug-ins stay installed.";

private:
    void onLoginDone (bool ok, const juce::String& code);
    void onLogoutDone();

    account::AccountWorker& accountWorker;
    const WindowHooks window;
    bool waitingForBrowser = false;
    core::ReceiverGuard alive;

    JUCE_DECLARE_NON_COPYABLE (LoginFlow)
};
