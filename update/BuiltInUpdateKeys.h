#pragma once

namespace update
{
/** The PEM text of the public keys the build trusts for its updates, from the file that
    the build option RUZAVIZ_UPDATE_KEYS names, and of the project's development key. The
    build writes their definitions. */
const char* builtInTrustedKeysPem();
const char* developmentKeyPem();
} // namespace update
