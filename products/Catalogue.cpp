/*
 * Fetches the service's catalogue on a worker thread, posts the parsed reply back, and files its
 * entries by product id. A reply given to fetchCatalogue's callback can go to applyCatalogue,
 * which fills the map that catalogueVersion reads. The map has no lock here.
 */
#include "products/Catalogue.h"

#include <juce_events/juce_events.h>

#include "network/HttpFailure.h"
#include "platform/ServicePlatform.h"
#include "products/ServiceMessages.h"
#include "text/JsonText.h"

namespace products
{
const char* const catalogueUnavailableMessage = serviceUnreachableMessage;

void fetchCatalogue (network::BackgroundRequest& worker, const juce::String& serviceBaseUrl,
                     std::function<void (const juce::var& reply, const juce::String& failure)> onResult)
{
    network::HttpRequest request;
    request.url = serviceBaseUrl + "/v1/catalog?platform=" + platform::servicePlatform();
    request.connectTimeoutMs = 8000;

    // Shared because both the worker's lambda and the fallback below may have to call it.
    auto callback = std::make_shared<std::function<void (const juce::var&, const juce::String&)>> (std::move (onResult));
    auto started = worker.start ([request, callback] (network::HttpClient& client, const network::BackgroundRequest::Post& post)
                                 {
                                     auto reply = client.perform (request);
                                     juce::var result;
                                     // Any other status, or a body cut short, leaves the result
                                     // void.
                                     if (reply.isComplete() && reply.status == 200)
                                         result = jsontext::parseUtf8 (reply.body.data(), reply.body.size());
                                     // Built for a good reply too, so the receiver must judge by
                                     // the reply, not by this text.
                                     const auto failure = network::withReason (catalogueUnavailableMessage, reply);
                                     post ([callback, result, failure]
                                           {
                                               if (*callback)
                                                   (*callback) (result, failure);
                                           }); });
    // Without a thread the lambda above never runs, so the failure is posted from here.
    if (! started)
        worker.post ([callback]
                     {
                         if (*callback)
                             (*callback) ({}, catalogueUnavailableMessage); });
}

bool applyCatalogue (CatalogueMap& catalogue, const juce::var& reply)
{
    // A void reply has no such member, so a failed fetch ends here too.
    auto* products = reply["products"].getArray();
    if (products == nullptr)
        return false;
    // Products absent from this reply keep their earlier entries; an element without an id lands
    // under the empty key.
    for (auto& entry : *products)
        catalogue[entry["id"].toString()] = entry;
    return true;
}

juce::String catalogueVersion (const CatalogueMap& catalogue, const juce::String& productId)
{
    auto found = catalogue.find (productId);
    return found == catalogue.end() ? juce::String() : found->second["version"].toString();
}
} // namespace products
