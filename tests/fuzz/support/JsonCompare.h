#pragma once

#include <cmath>
#include <juce_core/juce_core.h>

namespace fuzzinput
{
/** Texts, flags and whole numbers must match exactly; the JSON writer keeps 15
    decimal places, so a fraction may differ in its last digits. */
inline bool sameValue (const juce::var& a, const juce::var& b)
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
} // namespace fuzzinput
