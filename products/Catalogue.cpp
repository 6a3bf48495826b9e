#include "products/Catalogue.h"

#include <juce_events/juce_events.h>

#include "platform/DetachedTask.h"
#include "platform/JsonText.h"
#include "platform/Platform.h"
#include "platform/SupportLog.h"

const char* const catalogueUnavailableMessage = "Couldn't reach OSKEL AUDIO. Check your internet connection.";

void fetchCatalogue (const juce::String& serviceBaseUrl, std::function<void (const juce::var& reply)> onResult)
{
    const auto address = serviceBaseUrl + "/v1/catalog?platform=" + platform::servicePlatform();
    platform::launchDetached ([address, onResult = std::move (onResult)]
                              {
        juce::var result;
        int status = 0;
        auto options = juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                           .withConnectionTimeoutMs (8000)
                           .withStatusCode (&status);
        auto stream = juce::URL (address).createInputStream (options);
        SupportLog::request ("GET", address, status);
        if (stream != nullptr)
            if (status == 200)
                result = jsontext::parse (stream->readEntireStreamAsString());

        juce::MessageManager::callAsync ([onResult, result] {
            if (onResult)
                onResult (result);
        }); });
}

bool applyCatalogue (CatalogueMap& catalogue, const juce::var& reply)
{
    auto* products = reply["products"].getArray();
    if (products == nullptr)
        return false;
    for (auto& entry : *products)
        catalogue[entry["id"].toString()] = entry;
    return true;
}

juce::String catalogueVersion (const CatalogueMap& catalogue, const juce::String& productId)
{
    auto found = catalogue.find (productId);
    return found == catalogue.end() ? juce::String() : found->second["version"].toString();
}
