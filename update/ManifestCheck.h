#pragma once

#include <juce_core/juce_core.h>

#include "network/HttpClient.h"
#include "update/ManifestSignature.h"

namespace update
{
/** The file a local file address ("file:///path", blanks and the like percent-encoded)
    names; the null file for any other address, one naming another machine among them. */
juce::File localFileOf (const juce::String& address);

/** The bytes of a local file the update check reads (a manifest), through the bounded
    local reader: a FIFO, a device or a folder is never opened, and a file over 1 MiB
    reads as none. False when there is none to read. Any thread. */
bool readLocalUpdateFile (const juce::File& file, juce::MemoryBlock& data);

struct FetchedManifest
{
    /** The manifest as JSON, void when there is none or its signature is not good. */
    juce::var manifest;
    /** Whether a manifest's bytes arrived; only then does `signature` say anything. */
    bool arrived = false;
    SignatureVerdict signature = SignatureVerdict::missing;
    /** Why a manifest that arrived was not taken, for the support log; empty otherwise. */
    juce::String signatureNote;
};

/** The manifest at `address`: a local file address is read as it is, anything else is
    fetched uncached and taken only from a complete "200" reply. Its detached signature at
    `signatureAddress (address)` is fetched by the same rules and checked against `keys`
    before anything of the manifest is read; without a good one the manifest is void, as
    when there is none (an empty address among them). Worker thread: it blocks on the
    network. */
FetchedManifest fetchManifest (network::HttpClient& client, const juce::String& address, const UpdateKeys& keys);
} // namespace update
