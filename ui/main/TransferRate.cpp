/*
 * Keeps a sliding window of timed byte counts and derives speed and remaining time from its oldest
 * and newest entries.
 */
#include "ui/main/TransferRate.h"

namespace
{
// Chunks arrive every few milliseconds on a fast line; the window needs only a handful.
constexpr size_t sampleCap = 256;
} // namespace

void TransferRate::restart()
{
    samples.clear();
    firstMs = -1.0;
}

void TransferRate::add (double timeMs, juce::int64 receivedBytes)
{
    if (firstMs < 0.0)
        firstMs = timeMs;
    samples.push_back ({ timeMs, receivedBytes });
    // Two samples survive any gap, so a rate can still be formed after a long silence.
    while (samples.size() > 2 && (samples.front().timeMs < timeMs - windowMs || samples.size() > sampleCap))
        samples.pop_front();
}

double TransferRate::bytesPerSecond() const
{
    // Measured from firstMs because the cap can shorten the window: 256 samples 5 ms apart span
    // only 1275 ms.
    if (samples.size() < 2 || samples.back().timeMs - firstMs < steadyAfterMs)
        return 0.0;
    const double spanMs = samples.back().timeMs - samples.front().timeMs;
    if (spanMs <= 0.0)
        return 0.0;
    return (double) (samples.back().bytes - samples.front().bytes) * 1000.0 / spanMs;
}

double TransferRate::secondsLeft (juce::int64 totalBytes) const
{
    const double rate = bytesPerSecond();
    if (rate <= 0.0 || totalBytes <= 0 || samples.empty())
        return -1.0;
    return (double) juce::jmax<juce::int64> (0, totalBytes - samples.back().bytes) / rate;
}
