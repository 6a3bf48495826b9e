/*
 * Parses the JSON text in a record's "body" once and answers login and ownership questions from
 * the values copied out of it. The check in usableBody decides everything: fromRecord fills a
 * snapshot only when it passes. AccountWorker asks the same check through isUsableRecord before it
 * stores a login, so an accepted record does not read as logged out.
 */
#include "account/AccountSnapshot.h"

#include "text/JsonText.h"

namespace account
{
namespace
{
bool isNumberTwo (const juce::var& v)
{
    // The type test comes first because a var converts on cast: the string "2" would otherwise
    // pass as 2.0.
    return (v.isInt() || v.isInt64() || v.isDouble()) && (double) v == 2.0;
}

/** The record's "body" when the record is usable; void otherwise. */
juce::var usableBody (const juce::var& record)
{
    if (! record.isObject())
        return {};
    auto body = jsontext::parse (record["body"].toString());
    // An array may pass isObject, but it has no "v" and fails here.
    return body.isObject() && isNumberTwo (body["v"]) ? body : juce::var();
}
} // namespace

AccountSnapshot::AccountSnapshot() = default;

bool AccountSnapshot::isUsableRecord (const juce::var& record)
{
    return ! usableBody (record).isVoid();
}

AccountSnapshot AccountSnapshot::fromRecord (const juce::var& record)
{
    AccountSnapshot snapshot;
    const auto body = usableBody (record);
    if (body.isVoid())
        return snapshot;
    snapshot.loggedIn = true;
    snapshot.address = body["email"].toString();
    // A missing or non-array "products" still leaves the user logged in, with nothing owned.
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
    // Repeats count: a list of "a", "a" gives 2.
    result.productCount = products.size();
    result.state = products.contains (productId) ? AccountStatus::owned : AccountStatus::notOwned;
    return result;
}
} // namespace account
