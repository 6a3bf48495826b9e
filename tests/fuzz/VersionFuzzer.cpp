// The application's own version comparison. Three versions from the input: the
// comparison must be a strict order on what it accepts, and a version it calls
// newer must name a setup file inside the temporary folder.
#include "platform/KnownFolders.h"
#include "support/FuzzInput.h"
#include "update/Updater.h"
#include "version/AppVersion.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    fuzzinput::Splitter input (data, size);
    const auto a = input.text(), b = input.text(), c = input.text();
    // Versions come out of the JSON parser, which only makes valid text.
    if (! fuzzinput::measuresAsHeld (a) || ! fuzzinput::measuresAsHeld (b) || ! fuzzinput::measuresAsHeld (c))
        return 0;

    fuzzinput::check (! update::Updater::isNewerVersion (a, a), "a version is newer than itself", a);
    const bool ab = update::Updater::isNewerVersion (a, b), ba = update::Updater::isNewerVersion (b, a);
    fuzzinput::check (! (ab && ba), "each of two versions is newer than the other", a + " / " + b);
    if (ab && update::Updater::isNewerVersion (b, c))
        fuzzinput::check (update::Updater::isNewerVersion (a, c), "the order is not transitive", a + " / " + b + " / " + c);

    for (auto& offered : { a, b, c })
    {
        if (! update::Updater::isNewerVersion (offered, version::appVersion()))
            continue;
        const auto file = update::Updater::setupProgramFile (offered);
        fuzzinput::check (file.getParentDirectory() == platform::temporaryFolder(), "the setup file lands outside the temporary folder", file.getFullPathName());
    }
    return 0;
}
