#include "account/AccountWorker.h"

#include <algorithm>
#include <cmath>
#include <juce_events/juce_events.h>

#include "account/AccountSnapshot.h"
#include "core/SupportLog.h"
#include "network/HttpClient.h"
#include "network/ServiceUrls.h"
#include "platform/Browser.h"
#include "text/JsonText.h"

namespace account
{
namespace
{
constexpr int connectionTimeoutMs = 8000;
constexpr int startCommandWaitMs = 3000;
constexpr int destructionWaitMs = 4000;
// The longest a pause goes on once the worker has been asked to stop.
constexpr int stopCheckMs = 50;

juce::var objectWith (const char* name, const juce::String& value)
{
    auto* o = new juce::DynamicObject();
    o->setProperty (name, value);
    return juce::var (o);
}

bool isCode (const juce::var& v)
{
    return v.isString() && v.toString().isNotEmpty();
}

/** A poll reply that says nothing about the login: no reply, a server error, a rate
    limit, or a body that is not the service's JSON (a proxy's or a portal's page). */
bool isPassingFailure (int status, const juce::var& reply)
{
    // The framework's arrays count as objects too; only a JSON object is a reply.
    return status == 0 || status == 429 || status >= 500 || reply.getDynamicObject() == nullptr;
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
    commandGuard = core::ReceiverGuard();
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
    juce::String retryAfter;
    return postJson (path, body, status, retryAfter);
}

juce::var AccountWorker::exchangeJson (network::HttpClient& client, const juce::String& url, const juce::var& body,
                                       int& status, juce::String& retryAfter)
{
    status = 0;
    retryAfter = {};
    network::HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.headers.add ("Content-Type: application/json");
    request.body = jsontext::toSingleLine (body).toStdString();
    request.connectTimeoutMs = connectionTimeoutMs;
    const auto reply = client.perform (request);

    using Outcome = network::HttpReply::Outcome;
    // An aborted reply is no reply, and so is one too large to read.
    if (reply.status == 0 || reply.outcome == Outcome::aborted || reply.outcome == Outcome::tooLarge)
        return {};
    status = reply.status;
    retryAfter = reply.header ("Retry-After");
    return jsontext::parseUtf8 (reply.body.data(), reply.body.size());
}

juce::var AccountWorker::postJson (const juce::String& path, const juce::var& body, int& status, juce::String& retryAfter)
{
    status = 0;
    retryAfter = {};
    network::HttpClient client;
    {
        // A stop that came before the registration would find nothing to abort.
        const juce::ScopedLock sl (lock);
        if (threadShouldExit())
            return {};
        currentClient = &client;
    }
    auto reply = exchangeJson (client, baseUrl + path, body, status, retryAfter);
    {
        const juce::ScopedLock sl (lock);
        currentClient = nullptr;
    }
    if (threadShouldExit())
    {
        status = 0;
        retryAfter = {};
        return {};
    }
    return reply;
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

void AccountWorker::runLogin()
{
    int status = 0;
    auto start = postJson ("/v1/device/start", objectWith ("product", productId), status);
    if (threadShouldExit())
        return finish (false, "CANCELLED");
    // A reply without both codes (a portal's page, a proxy's, a service in trouble) would
    // open a page that can confirm nothing and poll for a login that cannot come.
    if (status != 200 || ! isCode (start["deviceCode"]) || ! isCode (start["userCode"]))
        return finish (false, "NETWORK");

    juce::String code;
    {
        const juce::ScopedLock sl (lock);
        deviceCode = start["deviceCode"].toString();
        userCode = start["userCode"].toString();
        code = userCode;
    }
    settings.openBrowser (confirmationPageAddress (siteBaseUrl(), code));

    // The login's time limit is the waiting that its polls at the regular interval would
    // do; longer pauses after server errors spend it sooner.
    auto waitingLeftMs = (juce::int64) settings.maxPolls * settings.pollIntervalMs;
    auto pauseMs = (juce::int64) settings.pollIntervalMs;
    bool failing = false;
    // The service's last word, when it was a failure: the login then ends with it (its
    // own code, or one of the network), not as a code nobody confirmed. No reply at all
    // says nothing either way.
    juce::String lastFailure;
    for (int polls = 0;;)
    {
        if (threadShouldExit() || waitingLeftMs <= 0)
            break;
        const auto thisPause = std::min (pauseMs, waitingLeftMs);
        waitingLeftMs -= thisPause;
        if (! pause ((int) thisPause))
            break;

        juce::String device;
        {
            const juce::ScopedLock sl (lock);
            device = deviceCode;
        }
        juce::String retryAfter;
        auto reply = postJson ("/v1/device/poll", objectWith ("deviceCode", device), status, retryAfter);
        if (threadShouldExit())
            break;

        const auto state = reply["status"].toString();
        pauseMs = settings.pollIntervalMs;
        if (isPassingFailure (status, reply))
        {
            // A server in trouble, a proxy between its restarts, a rate limit: the service
            // may still be there for the next poll, as after a dropped connection. What it
            // asks for is honoured, up to a cap, never sooner than the regular interval.
            const auto asked = retryAfterMs (retryAfter, juce::Time::getCurrentTime(), settings.retryAfterSecondMs);
            if (asked > pauseMs)
                pauseMs = std::min (asked, (juce::int64) std::max (settings.maxRetryAfterMs, settings.pollIntervalMs));
            if (! failing)
                core::SupportLog::add ("login poll failed (status " + juce::String (status) + "), polling again in "
                                       + juce::String (pauseMs) + " ms");
            failing = true;
            if (status != 0)
            {
                const auto said = reply["error"].toString();
                lastFailure = said.isNotEmpty() ? said : juce::String ("NETWORK");
            }
        }
        else if (status == 200 && state == "ok")
        {
            // A record that would leave the window logged out must not read as a login.
            auto license = reply["license"];
            if (! AccountSnapshot::isUsableRecord (license))
                return finish (false, "BAD_RECORD");
            if (! store.write (jsontext::toSingleLine (license)))
                return finish (false, "STORE_FAILED");
            return finish (true, {});
        }
        else if (! (status == 200 && state == "pending"))
        {
            auto error = reply["error"].toString();
            return finish (false, error.isNotEmpty() ? error : juce::String ("NETWORK"));
        }
        else
        {
            failing = false;
            lastFailure.clear();
        }
        if (++polls >= settings.maxPolls)
            break;
    }
    if (threadShouldExit())
        return finish (false, "CANCELLED");
    finish (false, lastFailure.isNotEmpty() ? lastFailure : juce::String ("EXPIRED"));
}

bool AccountWorker::pause (int ms)
{
    // In short steps: a stop ends the pause within one, even if its wake-up was used up.
    const auto end = juce::Time::getMillisecondCounterHiRes() + ms;
    for (;;)
    {
        if (threadShouldExit())
            return false;
        const auto left = end - juce::Time::getMillisecondCounterHiRes();
        if (left <= 0)
            return true;
        wait ((int) std::ceil (std::min (left, (double) stopCheckMs)));
    }
}

juce::int64 AccountWorker::retryAfterMs (const juce::String& value, juce::Time now, int secondMs)
{
    const auto text = value.trim();
    if (text.isEmpty())
        return -1;
    if (text.containsOnly ("0123456789"))
    {
        // Anything beyond a day is as good as a day; the caller caps it far lower.
        const auto digits = text.trimCharactersAtStart ("0");
        const auto seconds = digits.length() > 6 ? (juce::int64) 86400 : std::min ((juce::int64) 86400, digits.getLargeIntValue());
        return seconds * secondMs;
    }
    // The one date form senders must use: "Sun, 06 Nov 1994 08:49:37 GMT".
    static const char* const months[] = { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
    auto parts = juce::StringArray::fromTokens (text, " ", "");
    if (parts.size() != 6 || ! parts[0].endsWithChar (',') || parts[5] != "GMT" || ! parts[1].containsOnly ("0123456789")
        || ! parts[3].containsOnly ("0123456789"))
        return -1;
    int month = -1;
    for (int m = 0; m < 12; ++m)
        if (parts[2] == months[m])
            month = m;
    auto clock = juce::StringArray::fromTokens (parts[4], ":", "");
    if (month < 0 || clock.size() != 3 || ! parts[4].containsOnly ("0123456789:"))
        return -1;
    const int day = parts[1].getIntValue(), year = parts[3].getIntValue();
    const int hours = clock[0].getIntValue(), minutes = clock[1].getIntValue(), seconds = clock[2].getIntValue();
    if (day < 1 || day > 31 || year < 1970 || year > 9999 || hours > 23 || minutes > 59 || seconds > 60)
        return -1;
    const juce::Time when (year, month, day, hours, minutes, seconds, 0, false);
    const auto delta = when.toMilliseconds() - now.toMilliseconds();
    if (delta <= 0)
        return 0;
    return std::min ((juce::int64) 86400, delta / 1000) * secondMs;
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
} // namespace account
