#pragma once

#include <juce_core/juce_core.h>

namespace platform
{
/** A base folder of the Linux halves: `variable` when it holds an absolute path, else
    `belowHome` in the home folder; the null file when neither is set (a relative value and
    an empty `HOME` count as unset), so nothing lands in a folder below the root. Any thread. */
juce::File xdgFolder (const char* variable, const char* belowHome);
} // namespace platform
