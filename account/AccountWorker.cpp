#include "account/AccountWorker.h"

#include <juce_events/juce_events.h>

#include "account/AccountSnapshot.h"
#include "network/HttpClient.h"
#include "network/ServiceUrls.h"
#include "platform/Platform.h"
#include "text/JsonText.h"

namespace
{
constexpr int connectionTimeoutMs = 8000;
constexpr int maxRedirects = 5;
constexpr int startCommandWaitMs = 3000;
constexpr int destructionWaitMs = 4000;

juce::var objectWith (const char* name, const juce::String& value)
{
    auto* o = new juce::DynamicObject();
    o->setProperty (name, value);
    return juce::var (o);
}

bool isNumberTwo (const juce::var& v)
{
    return (v.isInt() || v.isInt64() || v.isDouble()) && (double) v == 2.0;
}
} // namespace

AccountWorker::AccountWorker (const juce::String& applicationProductId, const juce::String& serviceBaseUrl)
    : AccountWorker (applicationProductId, serviceBaseUrl, Settings())
{
}

AccountWorker::AccountWorker (const juce::String& applicationProductId, const juce::String& serviceBaseUrl, Settings s)
    : juce::Thread ("Account worker"),
      productId (applicationProductId),
      baseUrl (serviceBaseUrl),
      settings (std::move (s)),
      store (settings.storeFile)
{
    if (! settings.openBrowser)
        settings.openBrowser = [] (const juce::String& address)
        { return platform::openInBrowser (address); };
}

AccountWorker::~AccountWorker()
{
    ownerGuard.cut();
    // Every wait of a command is abortable, so this ends well within the limit; if it
    // ever did not, the thread still uses this object and must be waited for.
    if (! stopRunningCommand (destructionWaitMs))
        waitForThreadToExit (-1);
}

bool AccountWorker::stopRunningCommand (int timeoutMs)
{
    signalThreadShouldExit();
    notify();
    {
        const juce::ScopedLock sl (lock);
        if (currentClient != nullptr)
            currentClient->abort();
    }
    return waitForThreadToExit (timeoutMs);
}

void AccountWorker::startCommand (AccountCommand newCommand, DoneCallback newOnDone)
{
    if (! stopRunningCommand (startCommandWaitMs))
    {
        // The old command may not deliver later, and the new one may not run beside it.
        commandGuard.cut();
        if (newOnDone)
            ownerGuard.post ([cb = std::move (newOnDone)]
                             { cb (false, "BUSY"); });
        return;
    }
    // Stopping signals the thread's event even when no command was waiting on it, and
    // that signal would cut the next login's first wait short; clear it first.
    wait (0);
    onDone = std::move (newOnDone);
    command = newCommand;
    // A fresh guard, not a renewal: the ended command's "CANCELLED" may still be on its way.
    commandGuard = ruzaviz::ReceiverGuard();
    startThread();
}

void AccountWorker::run()
{
    if (command == AccountCommand::login)
        runLogin();
    else
        runLogout();
}

void AccountWorker::finish (bool ok, const juce::String& code)
{
    if (! onDone)
        return;
    // Through the owner's guard, which drops every command's results once the worker goes,
    // and only while this command has not been abandoned.
    ownerGuard.post ([cb = onDone, ok, code, abandoned = commandGuard]
                     {
                         if (! abandoned.isCut())
                             cb (ok, code); });
}

juce::var AccountWorker::postJson (const juce::String& path, const juce::var& body, int& status)
{
    status = 0;
    network::HttpRequest request;
    request.method = "POST";
    request.url = baseUrl + path;
    request.headers.add ("Content-Type: application/json");
    request.body = jsontext::toSingleLine (body).toStdString();
    request.connectTimeoutMs = connectionTimeoutMs;
    request.maxRedirects = maxRedirects;

    network::HttpClient client;
    {
        // A stop that came before the registration would find nothing to abort.
        const juce::ScopedLock sl (lock);
        if (threadShouldExit())
            return {};
        currentClient = &client;
    }
    const auto reply = client.perform (request);
    {
        const juce::ScopedLock sl (lock);
        currentClient = nullptr;
    }

    using Outcome = network::HttpReply::Outcome;
    // An aborted reply is no reply, and so is one too large to read.
    if (threadShouldExit() || reply.status == 0 || reply.outcome == Outcome::aborted
        || reply.outcome == Outcome::tooLarge)
        return {};
    status = reply.status;
    return jsontext::parse (juce::String::fromUTF8 (reply.body.data(), (int) reply.body.size()));
}

juce::String AccountWorker::confirmationPageAddress (const juce::String& siteUrl, const juce::String& userCode)
{
    static const char* const hex = "0123456789ABCDEF";
    juce::String encoded;
    for (auto* p = userCode.toRawUTF8(); *p != 0; ++p)
    {
        auto c = (unsigned char) *p;
        if (juce::CharacterFunctions::isLetterOrDigit ((char) c) && c < 128)
            encoded += (char) c;
        else if (c == '-' || c == '.' || c == '_' || c == '~')
            encoded += (char) c;
        else
            encoded << '%' << hex[c >> 4] << hex[c & 15];
    }
    return siteUrl + "/#login-" + encoded;
}

bool AccountWorker::isUsableRecord (const juce::var& record)
{
    if (! record.isObject())
        return false;
    auto body = jsontext::parse (record["body"].toString());
    return body.isObject() && isNumberTwo (body["v"]);
}

void AccountWorker::runLogin()
{
    int status = 0;
    auto start = postJson ("/v1/device/start", objectWith ("product", productId), status);
    if (threadShouldExit())
        return finish (false, "CANCELLED");
    if (status != 200)
        return finish (false, "NETWORK");

    juce::String code;
    {
        const juce::ScopedLock sl (lock);
        deviceCode = start["deviceCode"].toString();
        userCode = start["userCode"].toString();
        code = userCode;
    }
    settings.openBrowser (confirmationPageAddress (siteBaseUrl(), code));

    for (int polls = 0;;)
    {
        if (threadShouldExit())
            break;
        wait (settings.pollIntervalMs);
        if (threadShouldExit())
            break;

        juce::String device;
        {
            const juce::ScopedLock sl (lock);
            device = deviceCode;
        }
        auto reply = postJson ("/v1/device/poll", objectWith ("deviceCode", device), status);
        if (threadShouldExit())
            break;

        const auto state = reply["status"].toString();
        if (status == 200 && state == "ok")
        {
            // A record that would leave the window logged out must not read as a login.
            auto license = reply["license"];
            if (! isUsableRecord (license))
                return finish (false, "BAD_RECORD");
            if (! store.write (jsontext::toSingleLine (license)))
                return finish (false, "STORE_FAILED");
            return finish (true, {});
        }
        if (status != 0 && ! (status == 200 && state == "pending"))
        {
            auto error = reply["error"].toString();
            return finish (false, error.isNotEmpty() ? error : juce::String ("NETWORK"));
        }
        if (++polls >= settings.maxPolls)
            break;
    }
    finish (false, threadShouldExit() ? "CANCELLED" : "EXPIRED");
}

void AccountWorker::runLogout()
{
    // A record that stays behind would still read as logged in.
    if (! store.remove())
        return finish (false, "STORE_FAILED");
    finish (true, {});
}

AccountStatus AccountWorker::accountStatus (const juce::String& id) const
{
    return AccountSnapshot::fromRecord (store.record()).statusOf (id);
}

juce::var AccountWorker::downloadCredential() const
{
    auto* credential = new juce::DynamicObject();
    auto record = store.record();
    if (record.isObject())
    {
        credential->setProperty ("body", record["body"]);
        credential->setProperty ("sig", record["sig"]);
    }
    else
    {
        credential->setProperty ("body", juce::String());
        credential->setProperty ("sig", juce::String());
    }
    return juce::var (credential);
}
