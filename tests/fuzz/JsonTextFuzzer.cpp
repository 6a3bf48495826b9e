// Every reply and every stored file is read through jsontext::parse: it must
// never crash or recurse without bound, and what the program writes back with
// toSingleLine must read again as the same value.
#include "platform/JsonText.h"
#include "support/FuzzInput.h"

#include <cmath>

static int depthOf (const juce::var& v)
{
    int deepest = 0;
    if (auto* array = v.getArray())
        for (auto& element : *array)
            deepest = juce::jmax (deepest, depthOf (element));
    else if (auto* object = v.getDynamicObject())
        for (auto& member : object->getProperties())
            deepest = juce::jmax (deepest, depthOf (member.value));
    else
        return 0;
    return deepest + 1;
}

/** Texts, flags and whole numbers must come back exactly; the writer keeps 15
    decimal places, so a fraction may change in its last digits. */
static bool sameValue (const juce::var& a, const juce::var& b)
{
    if (a.isDouble() || b.isDouble())
    {
        const auto x = (double) a, y = (double) b;
        return x == y || std::abs (x - y) <= 1e-9 * juce::jmax (1.0, std::abs (x), std::abs (y));
    }
    if (auto* array = a.getArray())
    {
        auto* other = b.getArray();
        if (other == nullptr || other->size() != array->size())
            return false;
        for (int i = 0; i < array->size(); ++i)
            if (! sameValue (array->getReference (i), other->getReference (i)))
                return false;
        return true;
    }
    if (auto* object = a.getDynamicObject())
    {
        auto* other = b.getDynamicObject();
        if (other == nullptr || other->getProperties().size() != object->getProperties().size())
            return false;
        for (auto& member : object->getProperties())
            if (! other->hasProperty (member.name) || ! sameValue (member.value, other->getProperty (member.name)))
                return false;
        return true;
    }
    return a.isString() == b.isString() && a.isBool() == b.isBool() && a == b;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto text = fuzzinput::textFromBytes (data, size);
    const auto value = jsontext::parse (text);
    if (value.isVoid())
        return 0;

    fuzzinput::check (value.isObject() || value.isArray(), "parse gave neither object nor array");
    fuzzinput::check (depthOf (value) <= jsontext::maxNestingDepth, "value nested deeper than the limit");

    const auto written = jsontext::toSingleLine (value);
    fuzzinput::check (! written.containsAnyOf ("\r\n"), "single-line form holds a line break", written);

    const auto reread = jsontext::parse (written);
    fuzzinput::check (! reread.isVoid(), "written form does not parse again", written);
    fuzzinput::check (sameValue (value, reread), "value changes when written and read again", written);
    return 0;
}
