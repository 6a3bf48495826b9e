// The stored account record is a file anyone may damage, and its "body" is the
// service's text inside it. Whatever it holds: the status never crashes and
// follows the record, the credential carries the stored body unchanged, and the
// store gives back exactly the bytes it was given.
#include "account/AccountSnapshot.h"
#include "account/AccountStore.h"
#include "account/AccountWorker.h"
#include "support/FuzzInput.h"
#include "support/FuzzSandbox.h"
#include "support/JsonCompare.h"
#include "text/JsonText.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& box = FuzzSandbox::get();
    const auto file = box.home.getChildFile ("account.json");
    const auto locate = [file]
    { return file; };
    file.replaceWithData (data, size);

    account::AccountWorker::Settings settings;
    settings.storeFile = locate;
    settings.openBrowser = [] (const juce::String&)
    { return false; };
    account::AccountWorker worker ("diradoz", "http://127.0.0.1:9", settings);
    account::AccountStore store (locate);

    const auto record = store.record();
    const auto status = worker.accountStatus ("kv-dust");
    if (status.state == account::AccountStatus::loggedOut)
    {
        fuzzinput::check (status.email.isEmpty() && status.productCount == 0, "logged out with an address or products");
    }
    else
    {
        fuzzinput::check (account::AccountSnapshot::isUsableRecord (record), "logged in on a record that is not usable");
        const auto body = jsontext::parse (record["body"].toString());
        auto* products = body["products"].getArray();
        fuzzinput::check (status.productCount == (products != nullptr ? products->size() : 0), "product count differs from the record");
        bool owned = false;
        if (products != nullptr)
            for (auto& p : *products)
                owned = owned || p.toString() == "kv-dust";
        fuzzinput::check (owned == (status.state == account::AccountStatus::owned), "ownership differs from the record");
    }

    const auto credential = worker.downloadCredential();
    fuzzinput::check (credential.getDynamicObject() != nullptr && credential.hasProperty ("body") && credential.hasProperty ("sig"),
                      "the credential lacks its members");
    if (record.isObject())
        fuzzinput::check (fuzzinput::sameValue (credential["body"], record["body"]) && fuzzinput::sameValue (credential["sig"], record["sig"]),
                          "the credential does not carry the stored record");

    // Only text the framework measures as it stores it: for invalid UTF-8 its byte
    // count decodes and comes out shorter than the bytes held.
    const auto text = fuzzinput::textFromBytes (data, size);
    if (fuzzinput::measuresAsHeld (text) && text.isNotEmpty() && store.write (text))
    {
        juce::String back;
        fuzzinput::check (store.read (back) && back == text && std::strcmp (back.toRawUTF8(), text.toRawUTF8()) == 0,
                          "the store did not give back the bytes it was given");
    }
    return 0;
}
