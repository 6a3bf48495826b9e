#pragma once

#include <deque>
#include <juce_core/juce_core.h>

/** How fast a download comes and how long it still takes, from the byte counts it reports
    and the times they arrive. The rate is the bytes of the last few seconds over their
    time, so a stall shows within that window; nothing is said before the transfer has run
    long enough for the figure to be steady. Message thread only; times in milliseconds. */
class TransferRate
{
public:
    /** How long a transfer runs before its rate is told. */
    static constexpr double steadyAfterMs = 2000.0;
    /** The stretch of time the rate is taken over. */
    static constexpr double windowMs = 4000.0;

    /** Starts over, as for a new download or a continuation after a pause. */
    void restart();

    void add (double timeMs, juce::int64 receivedBytes);

    /** Bytes per second; 0 until steady. */
    double bytesPerSecond() const;

    /** Seconds until `totalBytes` have come at the present rate; below 0 when not known. */
    double secondsLeft (juce::int64 totalBytes) const;

private:
    struct Sample
    {
        double timeMs;
        juce::int64 bytes;
    };
    std::deque<Sample> samples; // at most the window's worth, and a cap
    double firstMs = -1.0;
};
