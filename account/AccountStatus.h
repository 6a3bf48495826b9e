#pragma once

#include <juce_core/juce_core.h>

namespace account
{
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
} // namespace account
