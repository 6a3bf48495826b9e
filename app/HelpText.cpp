/*
 * Holds the help text and picks the answer to "--help" and "--version". The single usage text
 * serves twice: informationText returns it whole, and usageLine cuts one mode's line out of it for
 * error output. Its layout is therefore something the code depends on.
 */
#include "app/HelpText.h"

#include "version/AppVersion.h"

namespace app
{
namespace
{
// usageLine needs each mode's line to read "ruzaviz", one blank, the mode, one blank, its
// arguments, then at least two blanks before the description.
const char* const usage =
    "Usage:\n"
    "  ruzaviz                                 the window\n"
    "  ruzaviz --install-zip PACKAGE.zip NAME  install a product from a package on disk\n"
    "  ruzaviz --remove NAME                   remove an installed product\n"
    "  ruzaviz --check NAME                    check that an installed product loads\n"
    "  ruzaviz --snapshot PICTURE.png          a picture of the window, no window opened\n"
    "  ruzaviz --help                          this text\n"
    "  ruzaviz --version                       the version\n"
    "\n"
    "NAME is a product's display name (\"KV-Dust\", not \"kv-dust\"); PACKAGE.zip is taken\n"
    "relative to the current folder. The package operations print \"OK\" or \"FAILED\" and\n"
    "the reason on one line and exit with 0 or 1. --check opens the plug-in in a child\n"
    "process as a host would (10 s at most) and prints the classes it found. Only the\n"
    "window needs a display.\n";
} // namespace

bool isInformationRequest (const juce::String& parameters)
{
    // "--help" with anything after it still asks for the help, never for the window.
    const auto word = parameters.trim();
    // The blank or tab after "--help" keeps a word like "--helpme" out; "--version" counts only
    // when it stands alone.
    return word == "--help" || word.startsWith ("--help ") || word.startsWith ("--help\t") || word == "--version";
}

juce::String usageLine (const juce::String& mode)
{
    // For "--remove" this gives "Usage: ruzaviz --remove NAME": the double blank ends the cut.
    for (const auto& line : juce::StringArray::fromLines (usage))
        if (line.trimStart().startsWith ("ruzaviz " + mode + " "))
            return "Usage: " + line.trim().upToFirstOccurrenceOf ("  ", false, false) + "\n";
    return "Usage: ruzaviz --help\n";
}

juce::String informationText (const juce::String& parameters)
{
    // The number alone: setup programs and scripts compare it with the one they hold.
    if (parameters.trim() == "--version")
        return juce::String (version::appVersion()) + "\n";
    return usage;
}
} // namespace app
