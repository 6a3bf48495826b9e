// Replies of the web service from the fuzzer's bytes, served by the stand-in on
// loopback: the first byte picks the request (a download refused with some
// status, or the device login's start or poll reply, with 200 or another status),
// the rest is the body. The download must end in one of its failure messages;
// the login must end exactly once, with a code when it failed and a usable record
// stored when it succeeded.
#include "account/AccountWorker.h"
#include "install/PackageDownload.h"
#include "products/Product.h"
#include "support/FuzzInput.h"
#include "support/FuzzSandbox.h"
#include "text/JsonText.h"
#include "tools/dev-service/DevService.h"

#include <juce_events/juce_events.h>

namespace
{
struct World
{
    World()
    {
        FuzzSandbox::get();
        service.start();
        credential = jsontext::parse (service.makeLicenseText (devservice::Account {}));
    }

    juce::ScopedJuceInitialiser_GUI framework;
    devservice::DevService service;
    juce::var credential;
};

World& world()
{
    static World w;
    return w;
}

void checkDownloadFailure (const juce::String& message, int status)
{
    const bool known = message == "KV-Dust isn't in your account." || message == install::PackageDownload::cantReach
                       || (message.startsWith ("Download failed (") && message.endsWith (")."));
    // The service's own code is shown as it came, line breaks and all.
    fuzzinput::check (known, "a refused download without one of its messages", message);
    if (message.startsWith ("Download failed (") && ! message.contains ("(" + juce::String (status) + ")"))
        fuzzinput::check (message.length() > 20, "a download failure without the service's code or the status", message);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& w = world();
    fuzzinput::Splitter input (data, size);
    const auto choice = input.byte();
    const auto statusByte = input.byte();
    const auto body = input.rest();

    w.service.clearFaults();
    devservice::Fault fault;
    const int status = (choice & 1) != 0 ? 200 : 400 + statusByte % 200;
    if (status == 200)
    {
        fault.replaceBody = true;
        fault.replacement = body.toStdString();
    }
    else
    {
        fault.status = status;
        fault.body = body.toStdString();
    }

    switch ((choice >> 1) % 3)
    {
        case 0:
        {
            if (status == 200)
                return 0;
            w.service.addFault ("/v1/download", fault);
            install::PackageDownload download (w.service.baseUrl(), *products::findProduct ("kv-dust"), w.credential);
            juce::String error;
            fuzzinput::check (! download.fetch ({}, {}, error), "a refused download succeeded");
            checkDownloadFailure (error, status);
            return 0;
        }
        case 1:
            w.service.addFault ("/v1/device/start", fault);
            break;
        default:
            w.service.addFault ("/v1/device/poll", fault, -1);
            break;
    }

    auto& box = FuzzSandbox::get();
    const auto recordFile = box.home.getChildFile ("account.json");
    recordFile.deleteFile();
    account::AccountWorker::Settings settings;
    settings.pollIntervalMs = 0;
    settings.maxPolls = 2;
    settings.openBrowser = [] (const juce::String&)
    { return true; };
    settings.storeFile = [recordFile]
    { return recordFile; };

    int calls = 0;
    bool ok = false;
    juce::String code;
    {
        account::AccountWorker worker ("diradoz", w.service.baseUrl(), settings);
        worker.startCommand (account::AccountCommand::login, [&] (bool success, const juce::String& c)
                             {
            ++calls;
            ok = success;
            code = c; });
        const auto end = juce::Time::getMillisecondCounter() + 20000;
        while (calls == 0 && juce::Time::getMillisecondCounter() < end)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (2);

        fuzzinput::check (calls == 1, "the login did not end exactly once", juce::String (calls));
        if (ok)
        {
            fuzzinput::check (code.isEmpty(), "a login succeeded with a code", code);
            fuzzinput::check (worker.accountStatus ("kv-dust").state != account::AccountStatus::loggedOut,
                              "a successful login left no usable record");
        }
        else
        {
            fuzzinput::check (code.isNotEmpty(), "a failed login without a code");
        }
    }
    return 0;
}
