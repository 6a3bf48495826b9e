#pragma once

#include "network/BackgroundRequest.h"
#include "products/Catalogue.h"
#include "ui/main/WindowHooks.h"

/** The remote catalogue as the window knows it: the fetches (at the start and on
    "Refresh"), the entries of the last reply, and whether one has been read. A reply
    refreshes the window; a failed one also shows why.

    Threads: message thread only. Each fetch runs on a thread of its own, which this flow
    stops and joins when it goes; their results arrive on the message thread, never after. */
class CatalogueFlow
{
public:
    CatalogueFlow (const juce::String& serviceBaseUrl, WindowHooks window);
    ~CatalogueFlow();

    /** Starts a fetch beside any still running; each reply is applied when it arrives,
        unless a later fetch has answered already (a slow reply is an old one). */
    void startCatalogueFetch();

    /** The versions and prices of the last catalogue reply. */
    const products::CatalogueMap& entries() const { return catalogue; }

    /** The catalogue's version of a product; empty when it has none. */
    juce::String versionOf (const juce::String& productId) const { return products::catalogueVersion (catalogue, productId); }

    /** Whether a catalogue reply has been read since the window opened. */
    bool isRead() const { return catalogueRead; }

private:
    const juce::String serviceBaseUrl;
    const WindowHooks window;
    products::CatalogueMap catalogue;
    bool catalogueRead = false;
    // Fetches are numbered as they start; the highest number answered so far.
    int fetchesStarted = 0, newestAnswered = 0;
    /** Last, so that its threads are stopped and joined before the rest goes. */
    network::BackgroundRequest catalogueFetch;

    JUCE_DECLARE_NON_COPYABLE (CatalogueFlow)
};
