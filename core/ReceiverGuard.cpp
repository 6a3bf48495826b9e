#include "core/ReceiverGuard.h"

namespace core
{
ReceiverGuard::ReceiverGuard() : live (std::make_shared<std::atomic<bool>> (true)) {}

// Copies share the state, so only cutting explicitly ends delivery; a destroyed copy held
// by a worker must not cut its owner's results.
ReceiverGuard::~ReceiverGuard() = default;

void ReceiverGuard::post (std::function<void()> result) const
{
    if (isCut() || result == nullptr)
        return;
    juce::MessageManager::callAsync ([state = live, result = std::move (result)]
                                     {
                                         if (state->load())
                                             result(); });
}

void ReceiverGuard::cut() const noexcept { live->store (false); }

bool ReceiverGuard::isCut() const noexcept { return ! live->load(); }

void ReceiverGuard::renew()
{
    cut();
    live = std::make_shared<std::atomic<bool>> (true);
}
} // namespace core
