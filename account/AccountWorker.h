#pragma once

#include <functional>
#include <juce_core/juce_core.h>

#include "account/AccountStatus.h"
#include "account/AccountStore.h"
#include "core/ReceiverGuard.h"

namespace network
{
class HttpClient;
}

namespace account
{
enum class AccountCommand
{
    login,
    logout
};

/** Runs the account commands (browser login with polling, logout) one at a time on its
    own thread. `startCommand`, `accountStatus` and `downloadCredential` belong to the
    message thread; results arrive there as posted calls, never after the worker is gone.

    Codes given to `onDone`: empty on success; "NETWORK" (no usable reply), "CANCELLED"
    (ended by the next `startCommand`), "EXPIRED" (never confirmed), "BAD_RECORD" (the
    service confirmed but sent no usable account record), "STORE_FAILED" (the record
    could not be saved or removed), "BUSY" (the previous command would not end in
    time); any other code is the service's own "error" text.

    A login opens the page only once the start reply carries both codes. A poll that gets
    no reply, a server error (5xx), a rate limit (429) or a body that is no JSON object
    is tried again after the interval, or after the reply's "Retry-After" when that is
    longer (capped); the login's time limit is the waiting of `maxPolls` intervals, and
    those longer pauses spend it. Every pause ends within 50 ms of a stop. */
class AccountWorker : public juce::Thread
{
public:
    using DoneCallback = std::function<void (bool ok, const juce::String& code)>;

    /** What tests replace; production code takes the defaults. */
    struct Settings
    {
        int pollIntervalMs = 3000;
        int maxPolls = 200;
        /** The longest pause a poll's "Retry-After" may ask for. */
        int maxRetryAfterMs = 60000;
        /** How long one second of "Retry-After" lasts. */
        int retryAfterSecondMs = 1000;
        /** Opens the confirmation page; by default the platform's browser, no shell. */
        std::function<bool (const juce::String& address)> openBrowser;
        /** The record's file; by default the platform's. */
        std::function<juce::File()> storeFile;
    };

    AccountWorker (const juce::String& applicationProductId, const juce::String& serviceBaseUrl);
    AccountWorker (const juce::String& applicationProductId, const juce::String& serviceBaseUrl, Settings settings);
    /** Message thread. Stops the running command (a login in flight is aborted) and waits
        for it; nothing it posts is delivered. */
    ~AccountWorker() override;

    /** Message thread. Ends the running command (it finishes with "CANCELLED"), then
        starts this one; `onDone` is called once on the message thread. */
    void startCommand (AccountCommand command, DoneCallback onDone);

    AccountStatus accountStatus (const juce::String& productId) const;

    /** {"body": ..., "sig": ...} of the stored record; both empty strings when there is none. */
    juce::var downloadCredential() const;

    /** One JSON exchange of the account protocol: `body` posted to `url` through `client`,
        which the caller may abort from another thread. The status is 0 when no reply arrived
        (an aborted one or one too large to read among them); the reply is void when there
        was none or it is not JSON; `retryAfter` is the reply's "Retry-After". Blocks; any
        thread but the message thread. */
    static juce::var exchangeJson (network::HttpClient& client, const juce::String& url, const juce::var& body,
                                   int& status, juce::String& retryAfter);

    /** The pause a reply's "Retry-After" value asks for, in milliseconds (delay seconds or
        an HTTP date, against `now`); -1 when the value is neither. */
    static juce::int64 retryAfterMs (const juce::String& value, juce::Time now, int secondMs = 1000);

    void run() override;

    /** The confirmation page for a user code: the web site followed by "/#login-" and
        the code, percent-encoded (the code comes from the network). */
    static juce::String confirmationPageAddress (const juce::String& siteUrl, const juce::String& userCode);

private:
    void runLogin();
    /** `exchangeJson` with the service, abortable by a stop; status 0 once the command is
        being stopped. Worker thread only. */
    juce::var postJson (const juce::String& path, const juce::var& body, int& status);
    juce::var postJson (const juce::String& path, const juce::var& body, int& status, juce::String& retryAfter);
    /** Waits, watching the stop flag; false when the thread was asked to stop. */
    bool pause (int ms);
    void runLogout();
    void finish (bool ok, const juce::String& code);
    bool stopRunningCommand (int timeoutMs);

    const juce::String productId;
    const juce::String baseUrl;
    juce::CriticalSection lock; // deviceCode, userCode, currentClient
    juce::String deviceCode;
    juce::String userCode;
    DoneCallback onDone;
    AccountCommand command = AccountCommand::login;

    Settings settings;
    AccountStore store;
    network::HttpClient* currentClient = nullptr;
    // Carries every result; cut once the worker is being destroyed.
    core::ReceiverGuard ownerGuard;
    // The running command's: cut once it is abandoned (its thread would not end in time), and
    // replaced for the next command only after the previous thread has ended.
    core::ReceiverGuard commandGuard;
};
} // namespace account
