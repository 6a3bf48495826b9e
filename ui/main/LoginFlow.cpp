/*
 * Turns login and logout clicks into commands for the account worker, and their outcomes into a
 * status message and a window refresh through the hooks. Each command or menu is started with a
 * lambda that holds a copy of `alive`, and the matching handler runs only while that guard is
 * uncut. `waitingForBrowser` joins the two halves of a login: it is set before the command starts
 * and cleared when the outcome arrives.
 */
#include "ui/main/LoginFlow.h"

#include "core/SupportLog.h"
#include "network/ServiceUrls.h"

LoginFlow::LoginFlow (account::AccountWorker& worker, WindowHooks hooks) : accountWorker (worker), window (std::move (hooks)) {}

// The pending lambdas hold a bare `this`; cutting the guard here makes their copies turn back
// before they touch it.
LoginFlow::~LoginFlow() { alive.cut(); }

void LoginFlow::onLoginClicked()
{
    // Set before `refresh`, which reads it to disable the login button and change its text.
    waitingForBrowser = true;
    window.setMessage ("Finish logging in in your browser. This window updates by itself.", false);
    window.refresh();

    accountWorker.startCommand (account::AccountCommand::login,
                                [this, guard = alive] (bool ok, const juce::String& code)
                                {
                                    if (! guard.isCut())
                                        onLoginDone (ok, code);
                                });
}

void LoginFlow::onLoginDone (bool ok, const juce::String& code)
{
    waitingForBrowser = false;
    core::SupportLog::add (ok ? juce::String ("login confirmed") : "login ended: " + code);
    // CANCELLED clears the status line with an empty text, which `MainComponent::setMessage` does
    // not log; another code such as X shows "Login failed (X).".
    if (ok)
        window.setMessage ("Logged in.", false);
    else if (code == "CANCELLED")
        window.setMessage ({}, true);
    else
        window.setMessage ("Login failed (" + code + ").", true);
    window.refresh();
}

void LoginFlow::showAccountMenu (juce::Component& accountButton)
{
    juce::PopupMenu menu;
    menu.addItem (myAccountItem, "My account");
    menu.addSeparator();
    menu.addItem (logOutItem, "Log out");

    menu.showMenuAsync (juce::PopupMenu::Options()
                            .withTargetComponent (&accountButton)
                            .withMinimumWidth (accountButton.getWidth())
                            .withStandardItemHeight (36)
                            .withPreferredPopupDirection (juce::PopupMenu::Options::PopupDirection::upwards)
                            .withDeletionCheck (accountButton),
                        [this, guard = alive] (int result)
                        {
                            if (! guard.isCut())
                                accountMenuChosen (result);
                        });
}

void LoginFlow::accountMenuChosen (int result)
{
    // A dismissed menu gives 0, which matches neither branch, so nothing happens.
    if (result == myAccountItem)
    {
        window.openPage (siteBaseUrl() + "/#account");
    }
    else if (result == logOutItem)
    {
        accountWorker.startCommand (account::AccountCommand::logout,
                                    [this, guard = alive] (bool, const juce::String&)
                                    {
                                        if (! guard.isCut())
                                            onLogoutDone();
                                    });
    }
}

void LoginFlow::onLogoutDone()
{
    core::SupportLog::add ("logged out");
    window.setMessage (loggedOutMessage, false);
    window.refresh();
}
