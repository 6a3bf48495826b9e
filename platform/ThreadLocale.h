#pragma once

#include <memory>

namespace platform
{
/** While it lives, the C library of the calling thread converts between multibyte
    and wide text as UTF-8, whatever the process's own locale (which stays the plain
    C one, where no character outside ASCII converts). Libraries that name files
    through the C locale (the archive reader) are called inside one. On Windows such
    libraries use the system's own conversions, so it does nothing there. */
class ScopedUtf8ThreadLocale
{
public:
    ScopedUtf8ThreadLocale();
    ~ScopedUtf8ThreadLocale();
    ScopedUtf8ThreadLocale (const ScopedUtf8ThreadLocale&) = delete;
    ScopedUtf8ThreadLocale& operator= (const ScopedUtf8ThreadLocale&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
} // namespace platform
