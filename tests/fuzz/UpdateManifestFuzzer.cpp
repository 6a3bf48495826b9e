// The update manifest as the site sends it: read it as the check does and ask
// whether it offers an update. Never a crash; an offer needs an address and a
// version newer than the running one.
#include "support/FuzzInput.h"
#include "text/JsonText.h"
#include "update/Updater.h"
#include "version/AppVersion.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto settings = update::Updater::standardSettings();
    const auto reply = jsontext::parse (fuzzinput::textFromBytes (data, size));
    if (reply.getDynamicObject() != nullptr)
        settings.offeredManifest = reply;
    update::Updater updater (settings);

    const bool offered = updater.isUpdateAvailable();
    const auto version = updater.updateVersion();
    if (offered)
    {
        fuzzinput::check (updater.offeredManifest()["url"].toString().isNotEmpty(), "an update is offered without an address");
        fuzzinput::check (update::Updater::isNewerVersion (version, version::appVersion()), "an update is offered that is not newer", version);
    }
    (void) update::Updater::manifestSize (updater.offeredManifest()["size"]);
    return 0;
}
