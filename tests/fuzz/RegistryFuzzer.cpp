// installed.json is a file anyone may damage. Reading it must never crash and
// must follow the version rules; writing a member must leave a file that reads
// back as an object with that member and every other member the file held, or,
// for bytes that are not a JSON object in plain UTF-8 text, say so and leave the
// file as it was.
#include "products/InstalledRegistry.h"
#include "support/FuzzInput.h"
#include "support/FuzzSandbox.h"
#include "support/JsonCompare.h"
#include "text/JsonText.h"
#include "text/Utf8.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& box = FuzzSandbox::get();
    box.makeBundle ("KV-Dust", "installed");
    box.registry.deleteRecursively();
    box.registry.replaceWithData (data, size);

    // A byte-order mark, a NUL or anything that is not strict UTF-8 makes the file
    // unreadable: it reads as holding nothing and is never written over.
    const bool plainText = ! (size >= 3 && std::memcmp (data, "\xEF\xBB\xBF", 3) == 0) && (size == 0 || std::memchr (data, 0, size) == nullptr)
                           && utf8::isStrict (juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size));
    const auto original = plainText ? jsontext::parse (fuzzinput::textFromBytes (data, size)) : juce::var();
    auto* originalObject = original.getDynamicObject();
    const auto stored = originalObject != nullptr ? originalObject->getProperty ("kv-dust") : juce::var();
    const auto recorded = stored.toString();
    // Only an object, or nothing but blanks, may be changed.
    const bool changeable = plainText && (originalObject != nullptr || fuzzinput::textFromBytes (data, size).trim().isEmpty());

    // An object or array member reads as the framework's text for it, which names an
    // address that differs from one reading to the next.
    const auto version = products::installedVersion ("kv-dust");
    if (stored.isObject() || stored.isArray())
        fuzzinput::check (version.isNotEmpty(), "installedVersion of a present bundle is empty");
    else
        fuzzinput::check (version == (recorded.isEmpty() ? juce::String ("?") : recorded), "installedVersion does not follow the rules", version);
    fuzzinput::check (products::installedVersion ("kv-glue").isEmpty(), "a product without a bundle reads as installed");

    for (const auto* newVersion : { "2.0.0", "" })
    {
        juce::String error;
        const bool written = products::recordInstalledVersion ("kv-dust", newVersion, error);
        if (! changeable)
        {
            juce::MemoryBlock now;
            box.registry.loadFileAsData (now);
            fuzzinput::check (! written && error.isNotEmpty(), "unreadable bytes were written over", error);
            fuzzinput::check (now.getSize() == size && (size == 0 || std::memcmp (now.getData(), data, size) == 0),
                              "the unreadable registry was changed");
            continue;
        }
        fuzzinput::check (written && error.isEmpty(), "a registry object was not written", error);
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
