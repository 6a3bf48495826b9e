#pragma once

#include <functional>
#include <juce_core/juce_core.h>

enum class AccountCommand
{
    login,
    logout
};

/** Whether someone is logged in, under which address, and whether one product is owned. */
struct AccountStatus
{
    enum State
    {
        loggedOut,
        notOwned,
        owned
    };

    State state = loggedOut;
    juce::String email;
    int productCount = 0;
};

/** Runs the account commands (browser login with polling, logout) one at a time on its
    own thread. `startCommand`, `accountStatus` and `downloadCredential` belong to the
    message thread; results arrive there as posted calls. */
class AccountWorker : public juce::Thread
{
public:
    using DoneCallback = std::function<void (bool ok, const juce::String& code)>;

    AccountWorker (const juce::String& applicationProductId, const juce::String& serviceBaseUrl);
    ~AccountWorker() override;

    void startCommand (AccountCommand command, DoneCallback onDone);

    AccountStatus accountStatus (const juce::String& productId) const;

    /** {"body": ..., "sig": ...} of the stored record; both empty strings when there is none. */
    juce::var downloadCredential() const;

    /** Worker thread only: one JSON exchange with the service. */
    juce::var postJson (const juce::String& path, const juce::var& body, int& status);

    void run() override;
};
