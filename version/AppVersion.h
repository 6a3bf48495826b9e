#pragma once

namespace version
{
/** The application's own version, dot-separated decimal numbers ("0.1.4"). It is linked in
    from its own small library rather than compiled into every file, so the test build of a
    newer release links the same code with a different number. Any thread. */
const char* appVersion();
} // namespace version
