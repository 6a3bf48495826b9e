#include "ui/main/ProductModel.h"

#include <algorithm>

#include "products/InstalledRegistry.h"

ProductModel::ProductModel (install::Installer& installerToUse, std::function<juce::var()> credentialOfNow)
    : clock ([]
             { return juce::Time::getMillisecondCounterHiRes(); }),
      installer (installerToUse), credential (std::move (credentialOfNow))
{
    for (const auto& product : products::productTable())
    {
        ProductState state;
        state.product = product;
        states.push_back (state);
    }
}

ProductModel::~ProductModel() { guard.cut(); }

void ProductModel::addListener (Listener* listener)
{
    if (std::find (listeners.begin(), listeners.end(), listener) == listeners.end())
        listeners.push_back (listener);
}

void ProductModel::removeListener (Listener* listener)
{
    listeners.erase (std::remove (listeners.begin(), listeners.end(), listener), listeners.end());
}

ProductState* ProductModel::findState (const juce::String& productId)
{
    for (auto& state : states)
        if (state.product.id == productId)
            return &state;
    return nullptr;
}

const ProductState* ProductModel::find (const juce::String& productId) const
{
    return const_cast<ProductModel*> (this)->findState (productId);
}

juce::StringArray ProductModel::productIds() const
{
    juce::StringArray ids;
    for (const auto& state : states)
        ids.add (state.product.id);
    return ids;
}

void ProductModel::notifyProduct (const ProductState& state)
{
    // A copy, as an observer may add or remove one while it is told.
    const auto told = listeners;
    for (auto* listener : told)
        listener->productChanged (state);
}

void ProductModel::notifyChanged()
{
    const auto told = listeners;
    for (auto* listener : told)
        listener->modelChanged();
}

void ProductModel::notifyNews (const JobNews& news)
{
    const auto told = listeners;
    for (auto* listener : told)
        listener->jobNews (news);
}

void ProductModel::changed() { notifyChanged(); }

void ProductModel::readDisk()
{
    // One read of the registry for all the products, however many members it holds.
    const auto versions = products::installedVersions (productIds());
    for (size_t i = 0; i < states.size(); ++i)
    {
        auto& state = states[i];
        const auto& now = versions[(int) i];
        // What the last job found belongs to the bundle it found it in.
        if (now != state.installed && ! state.busy())
        {
            state.failure = {};
            state.checkFailed = false;
            state.loadProblem.clear();
        }
        state.installed = now;
    }
}

void ProductModel::setAccount (const account::AccountSnapshot& account)
{
    loggedIn = account.isLoggedIn();
    for (auto& state : states)
        state.ownership = account.statusOf (state.product.id).state;
}

void ProductModel::setCatalogue (const products::CatalogueMap& catalogue, bool read)
{
    catalogueRead = read;
    for (auto& state : states)
        state.latest = products::catalogueVersion (catalogue, state.product.id);
}

void ProductModel::enqueue (const juce::String& productId)
{
    auto* state = findState (productId);
    // The running product is not in the queue: a second press queues it again, and it
    // shows as queued once its job ends.
    if (state != nullptr && installQueue.addIfNotAlreadyThere (productId) && ! state->running())
        state->job = ProductState::Job::queued;
    notifyChanged();
    startNextInstall();
}

void ProductModel::installAll()
{
    // Without the catalogue every product would look as offered as installed: "up to
    // date" would be a guess.
    if (! catalogueRead)
    {
        JobNews news;
        news.kind = JobNews::Kind::noCatalogue;
        notifyNews (news);
        return;
    }

    readDisk();
    for (auto& state : states)
    {
        if (state.ownership != account::AccountStatus::owned || state.latest.isEmpty() || state.installed == state.latest)
            continue;
        if (installQueue.addIfNotAlreadyThere (state.product.id) && ! state.running())
            state.job = ProductState::Job::queued;
    }

    if (installQueue.isEmpty())
    {
        JobNews news;
        news.kind = JobNews::Kind::nothingToDo;
        notifyNews (news);
        return;
    }
    notifyChanged();
    startNextInstall();
}

void ProductModel::cancel (const juce::String& productId)
{
    auto* state = findState (productId);
    if (state == nullptr || ! state->cancellable())
        return;
    if (state->job == ProductState::Job::queued)
    {
        installQueue.removeString (productId);
        state->job = ProductState::Job::idle;
        notifyChanged();
        return;
    }
    if (productId == currentId)
        installer.cancel();
}

void ProductModel::startNextInstall()
{
    if (installer.isBusy())
        return;
    if (currentId.isEmpty() && installQueue.isEmpty())
        return;

    // An id without a product is dropped and the next one gets its turn, so the queue
    // never stalls with products left in it.
    while (! installQueue.isEmpty())
    {
        const auto id = installQueue[0];
        installQueue.remove (0);

        auto* state = findState (id);
        if (state == nullptr)
            continue;

        currentId = id;
        state->job = ProductState::Job::downloading;
        state->progress = 0.0;
        state->receivedBytes = state->totalBytes = 0;
        state->bytesPerSecond = 0.0;
        state->secondsLeft = -1.0;
        state->waitUntilMs = 0.0;
        state->failure = {};
        state->checkFailed = false;
        state->loadProblem.clear();
        rate.restart();
        ++runJobs;

        JobNews news;
        news.kind = JobNews::Kind::started;
        news.product = state->product;
        notifyNews (news);

        install::Installer::JobCallbacks callbacks;
        callbacks.onProgress = [this, receiver = guard, id] (const install::JobProgress& progress)
        {
            if (! receiver.isCut())
                onProgress (id, progress);
        };
        callbacks.onDone = [this, receiver = guard, id] (const install::JobResult& result)
        {
            if (! receiver.isCut())
                onDone (id, result);
        };
        installer.start (state->product, credential != nullptr ? credential() : juce::var(), std::move (callbacks));

        // After the start, so every other product and "Install all" read the installer as busy.
        notifyChanged();
        return;
    }
}

void ProductModel::onProgress (const juce::String& productId, const install::JobProgress& progress)
{
    auto* state = findState (productId);
    if (state == nullptr || productId != currentId)
        return;

    using Stage = install::JobProgress::Stage;
    const auto before = state->job;
    state->progress = progress.fraction;
    state->receivedBytes = progress.receivedBytes;
    state->totalBytes = progress.totalBytes;
    switch (progress.stage)
    {
        case Stage::downloading:
            state->job = ProductState::Job::downloading;
            if (before == ProductState::Job::waiting)
                rate.restart();
            rate.add (clock(), progress.receivedBytes);
            state->bytesPerSecond = rate.bytesPerSecond();
            state->secondsLeft = rate.secondsLeft (progress.totalBytes);
            break;
        case Stage::waiting:
            state->job = ProductState::Job::waiting;
            state->waitUntilMs = clock() + progress.waitMs;
            state->bytesPerSecond = 0.0;
            state->secondsLeft = -1.0;
            break;
        case Stage::placing:
            state->job = ProductState::Job::placing;
            break;
        case Stage::checking:
            state->job = ProductState::Job::checking;
            break;
    }

    // A new stage changes what the card offers (its Cancel); a chunk changes its texts only.
    if (state->job != before && (before == ProductState::Job::downloading || before == ProductState::Job::waiting)
        && ! state->cancellable())
        notifyChanged();
    else
        notifyProduct (*state);
}

void ProductModel::onDone (const juce::String& productId, const install::JobResult& result)
{
    auto* state = findState (productId);
    currentId.clear();
    if (state == nullptr)
        return;

    state->job = installQueue.contains (productId) ? ProductState::Job::queued : ProductState::Job::idle;
    state->progress = -1.0;
    state->failure = result.failure;
    state->checkFailed = result.ok && ! result.loads();
    // What the job placed is what the disk now says (a version without a record reads "?"),
    // so the next read keeps the verdict of this bundle.
    if (result.ok)
        state->installed = result.version.isEmpty() ? juce::String ("?") : result.version;
    state->loadProblem = state->checkFailed ? result.check.problem : juce::String();

    JobNews news;
    news.kind = result.ok ? JobNews::Kind::succeeded : JobNews::Kind::failed;
    news.product = state->product;
    news.version = result.version;
    news.failure = result.failure;
    news.loads = ! state->checkFailed;
    news.loadProblem = state->loadProblem;

    const bool cancelled = result.failure.kind == install::JobFailure::Kind::cancelled;
    if (result.ok)
    {
        ++runInstalled;
        if (state->checkFailed)
            runNotLoading.add (state->product.name);
    }
    else if (! cancelled)
    {
        // A failure drops the products still waiting; the person starts them again. A
        // Cancel is of that product alone.
        for (const auto& id : installQueue)
            if (auto* waiting = findState (id))
                waiting->job = ProductState::Job::idle;
        installQueue.clear();
    }

    const bool runEnds = installQueue.isEmpty();
    if (runEnds && runJobs > 1)
    {
        news.runInstalled = runInstalled;
        news.runNotLoading = runNotLoading;
    }
    if (runEnds)
    {
        runJobs = runInstalled = 0;
        runNotLoading.clear();
    }

    notifyNews (news);
    notifyChanged();
    if (result.ok || cancelled)
        startNextInstall();
}
