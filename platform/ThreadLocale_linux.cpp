/*
 * Switches the calling thread's character conversion to UTF-8 and back, so construction and
 * destruction must happen on the same thread.
 */
#include "platform/ThreadLocale.h"

#include <clocale>
#include <locale.h>

namespace platform
{
struct ScopedUtf8ThreadLocale::Impl
{
    Impl() : utf8 (newlocale (LC_CTYPE_MASK, "C.UTF-8", locale_t())), previous (utf8 != locale_t() ? uselocale (utf8) : locale_t())
    {
    }
    ~Impl()
    {
        if (utf8 != locale_t())
        {
            // Switched back first: a locale still in use must not be freed.
            uselocale (previous);
            freelocale (utf8);
        }
    }
    Impl (const Impl&) = delete;
    Impl& operator= (const Impl&) = delete;

    locale_t utf8, previous;
};

ScopedUtf8ThreadLocale::ScopedUtf8ThreadLocale() : impl (std::make_unique<Impl>()) {}

ScopedUtf8ThreadLocale::~ScopedUtf8ThreadLocale() = default;
} // namespace platform
