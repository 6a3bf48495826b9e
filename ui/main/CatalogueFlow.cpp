#include "ui/main/CatalogueFlow.h"

CatalogueFlow::CatalogueFlow (const juce::String& baseUrl, WindowHooks hooks)
    : serviceBaseUrl (baseUrl), window (std::move (hooks))
{
}

CatalogueFlow::~CatalogueFlow() = default;

void CatalogueFlow::startCatalogueFetch()
{
    // The fetch's results are dropped once it is stopped, which its destructor does before
    // this flow's other members go: `this` is whole whenever one arrives.
    const int number = ++fetchesStarted;
    products::fetchCatalogue (catalogueFetch, serviceBaseUrl,
                              [this, number] (const juce::var& reply, const juce::String& failure)
                              {
                                  if (number < newestAnswered)
                                      return;
                                  newestAnswered = number;
                                  if (products::applyCatalogue (catalogue, reply))
                                      catalogueRead = true;
                                  else
                                      window.setMessage (failure, true);
                                  window.refresh();
                              });
}
