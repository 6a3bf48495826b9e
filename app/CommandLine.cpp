#include "app/CommandLine.h"

#include "app/HelpText.h"
#include "core/SupportLog.h"
#include "install/LoadCheck.h"
#include "install/PackagePlacement.h"
#include "install/PluginRemoval.h"
#include "install/StreamedUnpack.h"
#include "products/InstalledRegistry.h"
#include "products/Product.h"

namespace app
{
juce::StringArray tokeniseCommandLine (const juce::String& parameters)
{
    // Breaks are not merged, so "--check  KV-Dust" with two blanks gives three tokens, the middle
    // one empty, and commandLineMistake rejects it.
    auto tokens = juce::StringArray::fromTokens (parameters, " \n\r\t", "\"");
    for (auto& t : tokens)
        t = t.unquoted();
    return tokens;
}

bool checkInstalledPlugin (const products::Product& product, juce::String& message)
{
    const auto bundle = products::bundleFile (product);
    if (! bundle.isDirectory())
    {
        message = product.name + " is not installed.";
        return false;
    }
    const auto result = install::LoadCheck().run (bundle);
    core::SupportLog::add (install::LoadCheck::logLine (product.id, result));
    if (! result.loads)
        message = install::LoadCheck::afterInstall (product.name + " is", {}, result);
    else if (result.classes.isEmpty())
        message = "The load check could not run: " + result.detail + ".";
    else
        message = result.classes.joinIntoString ("; ");
    // A result can say it loads and still list no classes, which means the check could not run;
    // that must not be reported as success.
    return result.loads && ! result.classes.isEmpty();
}

juce::String commandLineMistake (const juce::String& parameters)
{
    // Scripts rely on what the install, removal and picture lines do with any spacing and
    // any number of words; only the check, which is ours alone, asks for its one name.
    const auto tokens = tokeniseCommandLine (parameters);
    if (tokens[0] != "--check")
        return {};
    if (tokens.size() == 2 && tokens[1].isNotEmpty())
        return {};
    return usageLine (tokens[0]);
}

int runPackageOperation (const juce::String& parameters)
{
    return runPackageOperation (parameters, stdout);
}

int runPackageOperation (const juce::String& parameters, std::FILE* out)
{
    const auto tokens = tokeniseCommandLine (parameters);
    const auto name = tokens.isEmpty() ? juce::String() : tokens[tokens.size() - 1];

    juce::String message;
    bool ok = false;

    if (auto product = products::findProductByName (name))
    {
        if (tokens[0] == "--check")
            ok = checkInstalledPlugin (*product, message);
        else if (tokens[0] != "--install-zip")
            ok = install::removePlugin (*product, message);
        else if (tokens.size() == 3)
            ok = install::installPackageStreamed (juce::File::getCurrentWorkingDirectory().getChildFile (tokens[1]), *product, message);
    }
    else
    {
        message = "unknown product " + name;
    }

    core::SupportLog::add ("command line " + tokens[0] + " " + name + ": " + (ok ? "OK" : "FAILED " + message));
    std::fprintf (out, "%s %s\n", ok ? "OK" : "FAILED", message.toRawUTF8());
    std::fflush (out);
    return ok ? 0 : 1;
}
} // namespace app
