#pragma once

#include <juce_core/juce_core.h>

namespace testsupport
{
/** A fresh `Updater`, running 0.1.4, checks the manifest of the current settings and,
    when it offers an update, downloads it; run with OSKEL_UPDATE_DRYRUN set, so that
    nothing starts. True when the download was verified; otherwise `error` says why.
    `downloaded`, when given, receives the SHA-256 of the file the dry run left, read
    before the updater (and with it that file) goes. */
bool checkAndDownloadUpdate (juce::String& error, juce::String* downloaded = nullptr);
} // namespace testsupport
