// The command line of the package operations is outside input: tokenising must
// never crash, and without quote characters it must be a plain split at every
// break character, empty tokens included.
#include "app/CommandLine.h"
#include "support/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto text = fuzzinput::textFromBytes (data, size);
    const auto tokens = app::tokeniseCommandLine (text);

    if (text.isEmpty() || text.containsAnyOf ("\"'"))
        return 0;

    // The split is made on the characters as the framework decodes them (an
    // overlong two-byte form of a tab counts as a tab, the text ends at its first
    // zero byte), tokens cut from the bytes.
    juce::StringArray expected;
    auto tokenStart = text.getCharPointer();
    for (auto p = text.getCharPointer();;)
    {
        const auto here = p;
        const bool atEnd = p.isEmpty();
        const auto c = atEnd ? 0 : p.getAndAdvance();
        if (atEnd || juce::String (" \n\r\t").containsChar (c))
        {
            expected.add (juce::String (tokenStart, here));
            tokenStart = p;
        }
        if (atEnd)
            break;
    }
    fuzzinput::check (tokens == expected, "tokens are not the plain split", text);
    return 0;
}
