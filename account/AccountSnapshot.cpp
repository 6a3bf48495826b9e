#include "account/AccountSnapshot.h"

#include "account/AccountWorker.h"
#include "text/JsonText.h"

AccountSnapshot::AccountSnapshot() = default;

AccountSnapshot AccountSnapshot::fromRecord (const juce::var& record)
{
    AccountSnapshot snapshot;
    if (! AccountWorker::isUsableRecord (record))
        return snapshot;
    const auto body = jsontext::parse (record["body"].toString());
    snapshot.loggedIn = true;
    snapshot.address = body["email"].toString();
    if (auto* list = body["products"].getArray())
        for (auto& entry : *list)
            snapshot.products.add (entry.toString());
    return snapshot;
}

bool AccountSnapshot::isLoggedIn() const { return loggedIn; }

juce::String AccountSnapshot::email() const { return address; }

AccountStatus AccountSnapshot::statusOf (const juce::String& productId) const
{
    AccountStatus result;
    if (! loggedIn)
        return result;
    result.email = address;
    result.productCount = products.size();
    result.state = products.contains (productId) ? AccountStatus::owned : AccountStatus::notOwned;
    return result;
}
