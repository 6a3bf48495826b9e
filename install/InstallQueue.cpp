#include "install/InstallQueue.h"

#include "products/InstalledRegistry.h"

InstallQueue::InstallQueue (Installer& installerToUse, Hooks hooksToUse)
    : installer (installerToUse), hooks (std::move (hooksToUse))
{
}

InstallQueue::~InstallQueue()
{
    *alive = false;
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
    const auto ids = hooks.rowIds != nullptr ? hooks.rowIds() : juce::StringArray();
    for (const auto& id : ids)
    {
        if (hooks.owned == nullptr || ! hooks.owned (id))
            continue;
        const auto offered = hooks.catalogueVersion != nullptr ? hooks.catalogueVersion (id) : juce::String();
        if (offered.isEmpty())
            continue;
        const auto installed = hooks.installedVersion != nullptr ? hooks.installedVersion (id) : installedVersion (id);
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
    if (installer.isBusy() || installQueue.isEmpty())
        return;

    const auto id = installQueue[0];
    installQueue.remove (0);

    const auto product = findProduct (id);
    if (! product.has_value() || ! rowShown (id))
        return;

    currentId = id;
    setRowProgress (id, 0.0);
    setMessage ("Installing " + product->name + "...", false);
    refresh();

    const auto credential = hooks.downloadCredential != nullptr ? hooks.downloadCredential() : juce::var();
    const auto name = product->name;
    installer.start (
        *product, credential,
        [this, guard = alive, id] (double fraction)
        {
            if (*guard)
                setRowProgress (id, fraction);
        },
        [this, guard = alive, id, name] (bool ok, const juce::String& text)
        {
            if (*guard)
                onInstallDone (id, name, ok, text);
        });
}

void InstallQueue::onInstallDone (const juce::String& productId, const juce::String& name, bool ok,
                                  const juce::String& text)
{
    setRowProgress (productId, -1.0);
    currentId.clear();

    if (ok)
        setMessage (name + " " + text + " installed. Rescan plug-ins in your DAW.", false);
    else
        setMessage (text, true);

    refresh();

    if (ok)
        startNextInstall();
    else
        installQueue.clear();
}
