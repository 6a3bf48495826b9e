#pragma once

namespace update
{
/** The PEM text of the public keys the build trusts for its updates, from the file that
    the build option RUZAVIZ_UPDATE_KEYS names; the build writes its definition. */
const char* builtInTrustedKeysPem();
} // namespace update
