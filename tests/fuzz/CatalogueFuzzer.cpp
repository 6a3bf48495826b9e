// The catalogue reply as the service sends it: applied over an earlier map, it
// is taken exactly when "products" is an array, later entries of one id win, and
// ids the reply does not name keep what they had.
#include "products/Catalogue.h"
#include "support/FuzzInput.h"
#include "support/JsonCompare.h"
#include "text/JsonText.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto reply = jsontext::parse (fuzzinput::textFromBytes (data, size));

    products::CatalogueMap catalogue;
    // One id the reply may well replace and one it will rarely name, so both the overwriting and
    // the keeping of earlier entries get exercised.
    catalogue["kv-dust"] = jsontext::parse ("{\"id\": \"kv-dust\", \"version\": \"1.0.0\"}");
    catalogue["zz-earlier"] = jsontext::parse ("{\"id\": \"zz-earlier\", \"version\": \"0.1\"}");
    const auto before = catalogue;

    const bool applied = products::applyCatalogue (catalogue, reply);
    auto* products = reply["products"].getArray();
    fuzzinput::check (applied == (products != nullptr), "applied without a products array, or refused one");

    if (! applied)
    {
        // The size is compared first because operator[] below would insert an id that had gone
        // missing.
        fuzzinput::check (catalogue.size() == before.size(), "a refused reply changed the map");
        for (auto& [id, entry] : before)
            fuzzinput::check (fuzzinput::sameValue (catalogue[id], entry), "a refused reply changed an entry", id);
        // `products` is null on this path, and the checks below dereference it.
        return 0;
    }

    std::map<juce::String, juce::var> last;
    // Plain overwriting in array order builds the expected result: for ids a, b, a the third entry
    // stays under a.
    for (auto& entry : *products)
        last[entry["id"].toString()] = entry;
    // count comes first so that the lookup after it cannot create the entry it is meant to find.
    for (auto& [id, entry] : last)
        fuzzinput::check (catalogue.count (id) == 1 && fuzzinput::sameValue (catalogue[id], entry), "the last entry of an id did not win", id);
    for (auto& [id, entry] : before)
        if (last.count (id) == 0)
            fuzzinput::check (fuzzinput::sameValue (catalogue[id], entry), "an id missing from the reply lost its entry", id);
    // Ids in both maps count once: with two earlier entries and a reply naming kv-dust and one new
    // id, 2 + 2 - 1 = 3.
    fuzzinput::check (catalogue.size() == before.size() + last.size() - (size_t) std::count_if (last.begin(), last.end(), [&] (auto& kv)
                                                                                                { return before.count (kv.first) == 1; }),
                      "the map holds entries of no reply");
    (void) products::catalogueVersion (catalogue, "kv-dust");
    return 0;
}
