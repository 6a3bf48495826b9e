#pragma once

#include <juce_core/juce_core.h>

#include "ui/main/ProductModel.h"

/** The words of the window's install jobs: the status line for each piece of news, and
    the card's line about its product's job. Made here, from the model's facts, and
    nowhere else. */
namespace jobmessages
{
struct StatusLine
{
    juce::String text;
    bool isError = false;
};

StatusLine statusLine (const JobNews& news);

/** What the card says of its job beside the card's own texts: the bytes, rate and time
    left of a download, a wait to continue, the check, or that the plug-in does not load.
    Empty when there is nothing to add. `nowMs` is on the model's clock. */
juce::String cardJobLine (const ProductState& state, double nowMs);

/** "12.4 MB", by the thousand. */
juce::String megabytes (juce::int64 bytes);
/** "3.2 MB/s", "850 kB/s". */
juce::String rateText (double bytesPerSecond);
/** "15 s left", "3 min left", "1 h 5 min left". */
juce::String timeLeftText (double seconds);
} // namespace jobmessages
