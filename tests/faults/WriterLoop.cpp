// Writes the installed registry or the account record over and over until it is
// killed, so a test can kill it at random moments and look at what is left:
//   ruzaviz_writer_loop registry|account
// Its locations come from the environment (OSKEL_VST3_DIR, XDG_CONFIG_HOME).
// Write number i sets the registry's "kv-dust" to "i" (next to a member it never
// touches), or stores a record whose body holds i and a padding of i % 97 + 4000
// bytes, so a partly written file cannot pass for a whole one.
#include "account/AccountStore.h"
#include "products/InstalledRegistry.h"

#include <cstdio>
#include <cstring>

static juce::String accountRecordText (int i)
{
    auto padding = juce::String::repeatedString ("x", i % 97 + 4000);
    auto body = "{\"v\": 2, \"n\": " + juce::String (i) + ", \"pad\": \"" + padding + "\"}";
    return "{\"body\": " + juce::JSON::toString (body) + ", \"sig\": \"" + juce::String (i) + "\"}";
}

int main (int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const bool registry = std::strcmp (argv[1], "registry") == 0;
    account::AccountStore store;

    std::printf ("writing\n");
    std::fflush (stdout);
    for (int i = 1;; ++i)
    {
        if (registry)
            products::recordInstalledVersion ("kv-dust", juce::String (i));
        else if (! store.write (accountRecordText (i)))
            return 1;
    }
}
