// Every reply and every stored file is read through jsontext::parse: it must
// never crash or recurse without bound, and what the program writes back with
// toSingleLine must read again as the same value.
#include "support/FuzzInput.h"
#include "support/JsonCompare.h"
#include "text/JsonText.h"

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
    fuzzinput::check (fuzzinput::sameValue (value, reread), "value changes when written and read again", written);
    return 0;
}
