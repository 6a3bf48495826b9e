#pragma once

#include <functional>
#include <juce_core/juce_core.h>
#include <vector>

#include "network/HttpClient.h"

namespace update
{
/** What one download of the setup program fetches and how it checks it. */
struct SetupOrder
{
    juce::String url;
    /** The manifest's "sha256" in lower case; empty: nothing to verify against. */
    juce::String expectedDigest;
    /** The manifest's "size"; what progress counts against when the reply names no length. */
    juce::int64 expectedSize = 0;
    /** The file name to write; the download puts it into a new private folder beside it. */
    juce::File target;
    /** Set only when the manifest itself was a local file: an address that came from the
        network is fetched over HTTP(S) alone. */
    juce::File localSource;
    /** The pauses before each continuation of a cut download. */
    std::vector<int> resumeBackoffMs;
};

/** How a download ended. */
struct SetupDownloadEnd
{
    enum class Kind
    {
        verified, // the program is on the disk and matches its digest
        failed,   // `message` says why; nothing is left on the disk
        stopped   // aborted or stopped from outside; nothing is left on the disk
    };

    Kind kind = Kind::failed;
    juce::String message;
    /** The verified program, in the private folder made for it; the null file otherwise. */
    juce::File program;
};

/** "Couldn't download the update (STATUS)." */
juce::String downloadFailedMessage (int status);

/** Fetches the setup program `order` names into a new private folder of its own and
    verifies it. `onProgress` gets the fraction received, once per block at the block's end,
    and never without a length to count against; `isStopped` is asked while it waits on the
    network. Worker thread: it blocks until the download ends. */
SetupDownloadEnd downloadSetupProgram (network::HttpClient& client, const SetupOrder& order,
                                       const std::function<void (double fraction)>& onProgress,
                                       const std::function<bool()>& isStopped);
} // namespace update
