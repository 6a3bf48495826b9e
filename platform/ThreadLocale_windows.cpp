#include "platform/ThreadLocale.h"

namespace platform
{
// The archive reader converts names with the system's own functions here: nothing to switch.
struct ScopedUtf8ThreadLocale::Impl
{
};

ScopedUtf8ThreadLocale::ScopedUtf8ThreadLocale() : impl (std::make_unique<Impl>()) {}

ScopedUtf8ThreadLocale::~ScopedUtf8ThreadLocale() = default;
} // namespace platform
