#pragma once

#include <functional>
#include <juce_core/juce_core.h>
#include <map>

#include "network/BackgroundRequest.h"

namespace products
{
/** The latest catalogue entry received per product id. */
using CatalogueMap = std::map<juce::String, juce::var>;

/** Shown when the catalogue cannot be fetched or read. */
extern const char* const catalogueUnavailableMessage;

/** Starts one catalogue fetch on `worker` and returns at once. `onResult` is called on the message thread with the parsed reply, or the void
    value on any failure, unless the worker is stopped first (its guard carries every
    result, a thread that could not be started included); the caller guards what it captures. Called on the message thread.
    `failure` is the message to show when the reply is no catalogue: `catalogueUnavailableMessage`,
    then what a person can do about it where the reply tells (see `network::reasonForPerson`). */
void fetchCatalogue (network::BackgroundRequest& worker, const juce::String& serviceBaseUrl,
                     std::function<void (const juce::var& reply, const juce::String& failure)> onResult);

/** Stores every element of the reply's "products" array by its "id" (later ones win).
    Returns false and leaves the map alone when "products" is not an array. */
bool applyCatalogue (CatalogueMap& catalogue, const juce::var& reply);

/** The "version" text of a product's entry; empty when there is none. */
juce::String catalogueVersion (const CatalogueMap& catalogue, const juce::String& productId);
} // namespace products
