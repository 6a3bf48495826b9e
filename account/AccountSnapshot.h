#pragma once

#include <juce_core/juce_core.h>

#include "account/AccountStatus.h"

namespace account
{
/** The account record as it read at one moment: who is logged in and what they own. The
    window reads the record once per refresh and lays out and paints from this, so neither
    touches the file. A default-constructed snapshot reads as logged out. */
class AccountSnapshot
{
public:
    AccountSnapshot();

    /** From a stored record as `AccountStore::record` gives it; logged out unless the
        record is usable. */
    static AccountSnapshot fromRecord (const juce::var& record);

    /** True when a record's "body" is a JSON object whose "v" is 2. */
    static bool isUsableRecord (const juce::var& record);

    bool isLoggedIn() const;
    juce::String email() const;

    /** What `AccountWorker::accountStatus` says of the product for this record. */
    AccountStatus statusOf (const juce::String& productId) const;

private:
    bool loggedIn = false;
    juce::String address;
    juce::StringArray products; // as the record lists them, repeats included
};
} // namespace account
