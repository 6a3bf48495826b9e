#include "install/InstallQueue.h"

#include "products/Catalogue.h"
#include "products/InstalledRegistry.h"

namespace install
{
InstallQueue::InstallQueue (Installer& installerToUse, Hooks hooksToUse)
    : installer (installerToUse), hooks (std::move (hooksToUse))
{
}

InstallQueue::~InstallQueue()
{
    guard.cut();
}

bool InstallQueue::rowShown (const juce::String& productId) const
{
    return hooks.hasRow == nullptr || hooks.hasRow (productId);
}

void InstallQueue::setMessage (const juce::String& text, bool isError) const
{
    if (hooks.setMessage != nullptr)
        hooks.setMessage (text, isError);
}

void InstallQueue::refresh() const
{
    if (hooks.refresh != nullptr)
        hooks.refresh();
}

void InstallQueue::setRowProgress (const juce::String& productId, double progress) const
{
    if (hooks.setRowProgress != nullptr)
        hooks.setRowProgress (productId, progress);
}

void InstallQueue::enqueue (const juce::String& productId)
{
    installQueue.addIfNotAlreadyThere (productId);
    startNextInstall();
}

void InstallQueue::installAll()
{
    // Without the catalogue every product would look as offered as installed: "up to
    // date" would be a guess.
    if (hooks.catalogueKnown != nullptr && ! hooks.catalogueKnown())
    {
        setMessage (products::catalogueUnavailableMessage, true);
        return;
    }

    const auto ids = hooks.rowIds != nullptr ? hooks.rowIds() : juce::StringArray();
    for (const auto& id : ids)
    {
        if (hooks.owned == nullptr || ! hooks.owned (id))
            continue;
        const auto offered = hooks.catalogueVersion != nullptr ? hooks.catalogueVersion (id) : juce::String();
        if (offered.isEmpty())
            continue;
        const auto installed = hooks.installedVersion != nullptr ? hooks.installedVersion (id) : products::installedVersion (id);
        if (installed == offered)
            continue;
        installQueue.addIfNotAlreadyThere (id);
    }

    if (installQueue.isEmpty())
        setMessage (upToDate, false);
    else
        startNextInstall();
}

void InstallQueue::startNextInstall()
{
    if (installer.isBusy())
        return;

    // An id without a product or row is dropped and the next one gets its turn, so the
    // queue never stalls with products left in it.
    while (! installQueue.isEmpty())
    {
        const auto id = installQueue[0];
        installQueue.remove (0);

        const auto product = products::findProduct (id);
        if (! product.has_value() || ! rowShown (id))
            continue;

        currentId = id;
        setRowProgress (id, 0.0);
        setMessage ("Installing " + product->name + "...", false);

        const auto credential = hooks.downloadCredential != nullptr ? hooks.downloadCredential() : juce::var();
        const auto name = product->name;
        installer.start (
            *product, credential,
            [this, receiver = guard, id] (double fraction)
            {
                if (! receiver.isCut())
                    setRowProgress (id, fraction);
            },
            [this, receiver = guard, id, name] (bool ok, const juce::String& text)
            {
                if (! receiver.isCut())
                    onInstallDone (id, name, ok, text);
            });

        // After the start, so every other row and "Install all" read the installer as busy.
        refresh();
        return;
    }
}

void InstallQueue::onInstallDone (const juce::String& productId, const juce::String& name, bool ok,
                                  const juce::String& text)
{
    setRowProgress (productId, -1.0);
    currentId.clear();

    if (ok)
    {
        setMessage (name + " " + text + " installed. Rescan plug-ins in your DAW.", false);
    }
    else
    {
        setMessage (text, true);
        // Before the refresh, so the dropped products stop showing as queued at once.
        installQueue.clear();
    }

    refresh();

    if (ok)
        startNextInstall();
}
} // namespace install
