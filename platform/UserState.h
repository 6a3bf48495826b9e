#pragma once

#include <juce_core/juce_core.h>

namespace platform
{
/** The user's own folder for what the program keeps about its runs (the support log, the
    open window's doorbell): ${XDG_STATE_HOME:-$HOME/.local/state}/OSKEL AUDIO on Linux, the
    per-user application-data folder's "OSKEL AUDIO" on Windows; the null file when there is
    none (no home folder set). Not created here. Any thread. */
juce::File userStateFolder();
} // namespace platform
