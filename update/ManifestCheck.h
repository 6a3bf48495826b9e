#pragma once

#include <juce_core/juce_core.h>

#include "network/HttpClient.h"

namespace update
{
/** The file a local file address ("file:///path", blanks and the like percent-encoded)
    names; the null file for any other address, one naming another machine among them. */
juce::File localFileOf (const juce::String& address);

/** The bytes of a local file the update check reads (the manifest, or a file beside it),
    through the bounded local reader: a FIFO, a device or a folder is never opened, and a
    file over 1 MiB reads as none. False when there is none to read. Any thread. */
bool readLocalUpdateFile (const juce::File& file, juce::MemoryBlock& data);

/** The manifest at `address` as JSON: a local file address is read as it is, anything else
    is fetched uncached and taken only from a complete "200" reply. Void when there is none
    (an empty address among them). Worker thread: it blocks on the network. */
juce::var fetchManifest (network::HttpClient& client, const juce::String& address);
} // namespace update
