#include "app/CommandLine.h"

juce::StringArray tokeniseCommandLine (const juce::String& parameters)
{
    juce::StringArray tokens;
    tokens.addTokens (parameters, " \n\r\t", "\"");
    for (auto& t : tokens)
        t = t.unquoted();
    return tokens;
}

int runPackageOperation (const juce::String&)
{
    return 1;
}
