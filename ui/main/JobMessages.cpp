/*
 * Plain functions from the model's facts to the words on screen: no state is kept, and the clock
 * comes in as an argument. `statusLine` answers most kinds of news at once; only a success runs on
 * to collect what is wrong with the installed plug-ins. `cardJobLine` builds a download's line
 * from the three number helpers and leaves out each part whose figure is not known.
 */
#include "ui/main/JobMessages.h"

#include <cmath>

#include "install/PackageDownload.h"

namespace jobmessages
{
namespace
{
const juce::String dot = juce::String::fromUTF8 ("  \xc2\xb7  ");

juce::String sentenceStart (const juce::String& text)
{
    return text.substring (0, 1).toUpperCase() + text.substring (1);
}
} // namespace

juce::String megabytes (juce::int64 bytes) { return juce::String ((double) bytes / 1.0e6, 1) + " MB"; }

juce::String rateText (double bytesPerSecond)
{
    // The unit is chosen before rounding: 999,999 bytes a second is still below the limit and
    // reads "1000 kB/s".
    if (bytesPerSecond >= 1.0e6)
        return juce::String (bytesPerSecond / 1.0e6, 1) + " MB/s";
    return juce::String ((int) std::lround (bytesPerSecond / 1.0e3)) + " kB/s";
}

juce::String timeLeftText (double seconds)
{
    // Rounded up, so that 0.3 s still reads "1 s left"; a negative time counts as 0.
    const auto whole = (long) std::ceil (juce::jmax (0.0, seconds));
    if (whole < 90)
        return juce::String ((int) whole) + " s left";
    // To the nearest minute: 90 s gives 120 / 60 = 2 min. The hours are split from the rounded
    // minutes, so 3570 s reads "1 h 0 min left", not "60 min left".
    const auto minutes = (whole + 30) / 60;
    if (minutes < 60)
        return juce::String ((int) minutes) + " min left";
    return juce::String ((int) (minutes / 60)) + " h " + juce::String ((int) (minutes % 60)) + " min left";
}

StatusLine statusLine (const JobNews& news)
{
    const auto& name = news.product.name;
    switch (news.kind)
    {
        case JobNews::Kind::started:
            return { "Installing " + name + "...", false };
        case JobNews::Kind::nothingToDo:
            return { "Everything you own is already installed and up to date.", false };
        case JobNews::Kind::noCatalogue:
            return { products::catalogueUnavailableMessage, true };
        case JobNews::Kind::failed:
            // A Cancel is what the person asked for, no failure.
            return { install::PackageDownload::messageFor (news.failure, name),
                     news.failure.kind != install::JobFailure::Kind::cancelled };
        case JobNews::Kind::succeeded:
            break;
    }

    // A plug-in that was placed but does not load still counts as installed: the problem joins the
    // text, and the line is no error.
    auto text = name + " " + news.version + " installed. Rescan plug-ins in your DAW.";
    if (! news.loads)
        text << " But " << news.loadProblem;
    if (! news.runNotLoading.isEmpty())
        text << " " << news.runInstalled << " installed; " << news.runNotLoading.joinIntoString (", ")
             << (news.runNotLoading.size() == 1 ? " does not load." : " do not load.");
    return { text, false };
}

juce::String cardJobLine (const ProductState& state, double nowMs)
{
    using Job = ProductState::Job;
    switch (state.job)
    {
        case Job::downloading:
        {
            if (state.receivedBytes <= 0)
                return {};
            // The unit stands once, after the total: "12.4 of 48.0 MB". Without a known total only
            // the received bytes show.
            auto line = state.totalBytes > 0 ? juce::String ((double) state.receivedBytes / 1.0e6, 1) + " of " + megabytes (state.totalBytes)
                                             : megabytes (state.receivedBytes);
            if (state.bytesPerSecond > 0.0)
                line << dot << rateText (state.bytesPerSecond);
            // Negative means unknown; 0 is a real value and shows as "0 s left".
            if (state.secondsLeft >= 0.0)
                line << dot << timeLeftText (state.secondsLeft);
            return line;
        }
        case Job::waiting:
        {
            // With 2100 ms to go this says 3 s; once the time has passed it stays at 0.
            const auto left = juce::jmax (0, (int) std::ceil ((state.waitUntilMs - nowMs) / 1000.0));
            return "Connection lost, continuing in " + juce::String (left) + " s";
        }
        case Job::checking:
            return "Checking that it loads...";
        case Job::idle:
            return state.checkFailed ? sentenceStart (state.loadProblem) : juce::String();
        case Job::queued:
        case Job::placing:
            break;
    }
    return {};
}
} // namespace jobmessages
