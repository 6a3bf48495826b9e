#pragma once

#include <juce_core/juce_core.h>

namespace testsupport
{
/** A fresh `Updater`, running 0.1.4, checks the manifest of the current settings and,
    when it offers an update, downloads it; run with OSKEL_UPDATE_DRYRUN set, so that
    nothing starts. True when the download was verified; otherwise `error` says why. */
bool checkAndDownloadUpdate (juce::String& error);
} // namespace testsupport
