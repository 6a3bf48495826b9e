// installed.json is a file anyone may damage. Reading it must never crash and
// must follow the version rules; writing a member must leave a file that reads
// back as an object with that member and every other member the file held.
#include "products/InstalledRegistry.h"
#include "support/FuzzInput.h"
#include "support/FuzzSandbox.h"
#include "support/JsonCompare.h"
#include "text/JsonText.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& box = FuzzSandbox::get();
    box.makeBundle ("KV-Dust", "installed");
    box.registry.deleteRecursively();
    box.registry.replaceWithData (data, size);

    const auto original = jsontext::parse (fuzzinput::textFromBytes (data, size));
    auto* originalObject = original.getDynamicObject();
    const auto stored = originalObject != nullptr ? originalObject->getProperty ("kv-dust") : juce::var();
    const auto recorded = stored.toString();

    // An object or array member reads as the framework's text for it, which names an
    // address that differs from one reading to the next.
    const auto version = installedVersion ("kv-dust");
    if (stored.isObject() || stored.isArray())
        fuzzinput::check (version.isNotEmpty(), "installedVersion of a present bundle is empty");
    else
        fuzzinput::check (version == (recorded.isEmpty() ? juce::String ("?") : recorded), "installedVersion does not follow the rules", version);
    fuzzinput::check (installedVersion ("kv-glue").isEmpty(), "a product without a bundle reads as installed");

    for (const auto* newVersion : { "2.0.0", "" })
    {
        recordInstalledVersion ("kv-dust", newVersion);
        const auto bytes = box.registry.loadFileAsString();
        fuzzinput::check (! bytes.containsAnyOf ("\r\n"), "the registry is not one line", bytes);
        const auto now = jsontext::parse (bytes);
        auto* object = now.getDynamicObject();
        fuzzinput::check (object != nullptr && ! now.isArray(), "the written registry is not an object", bytes);
        fuzzinput::check (object->getProperty ("kv-dust").toString() == juce::String (newVersion), "the member was not written", bytes);
        if (originalObject != nullptr && ! original.isArray())
            for (auto& member : originalObject->getProperties())
                if (member.name.toString() != "kv-dust")
                    fuzzinput::check (object->hasProperty (member.name) && fuzzinput::sameValue (member.value, object->getProperty (member.name)),
                                      "another member was lost or changed", member.name.toString());
    }
    return 0;
}
