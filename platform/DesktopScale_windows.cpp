#include "platform/DesktopScale.h"

#include "platform/Environment.h"

namespace platform
{
// The framework follows the system's own scale here; only the override is ours to read.
ScaleSettings readScaleSettings()
{
    ScaleSettings s;
    s.overrideScale = environmentVariable ("RUZAVIZ_SCALE");
    return s;
}
} // namespace platform
