#pragma once

#include <juce_core/juce_core.h>

namespace testsupport
{
/** A tmpfs of `size` (as mount takes it: "12m") mounted at `where` for one test, and
    unmounted when it goes; `mounted` is false where the machine does not allow it (the
    tests that need one run in a mount namespace of their own as root). */
struct SmallDisk
{
    SmallDisk (const juce::File& where, const char* size);
    ~SmallDisk();
    SmallDisk (const SmallDisk&) = delete;
    SmallDisk& operator= (const SmallDisk&) = delete;

    juce::File folder;
    bool mounted = false;
};
} // namespace testsupport
