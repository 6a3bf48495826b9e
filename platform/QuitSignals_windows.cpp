#include "platform/QuitSignals.h"

namespace platform
{
// A session that ends closes the window through the framework here.
QuitSignals::QuitSignals (std::function<void()> quit) : onQuit (std::move (quit)) {}
QuitSignals::~QuitSignals() = default;
} // namespace platform
