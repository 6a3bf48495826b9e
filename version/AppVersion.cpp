/*
 * Returns whatever RUZAVIZ_VERSION expands to, which must convert to const char*.
 */
#include "version/AppVersion.h"

const char* version::appVersion() { return RUZAVIZ_VERSION; }
