#include "version/AppVersion.h"

const char* ruzaviz::appVersion() { return RUZAVIZ_VERSION; }
