// Measures one load check of the real third-party bundle (Debian's zam-plugins, which
// scripts/install-deps unpacks under build/third-party) through `LoadCheck::run`,
// against the same check through another probe program in the same run: an earlier
// build's probe, or by default the process floor (`/bin/true` in the probe's place,
// which starts and ends a child and reads no result). Run with `make bench-check`.
//
//   ruzaviz_bench_check [rounds] [REFERENCE_PROBE]     (default 20 rounds)
//
// Prints the median of each and the difference, in milliseconds.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "install/LoadCheck.h"

namespace
{
double medianMs (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

double timedCheckMs (const juce::File& probe, const juce::File& bundle, bool& loads)
{
    const auto started = juce::Time::getMillisecondCounterHiRes();
    const auto result = install::LoadCheck ({ probe, install::LoadCheck::defaultTimeLimitMs }).run (bundle);
    loads = result.verdict == install::LoadCheck::Verdict::loads && ! result.classes.isEmpty();
    return juce::Time::getMillisecondCounterHiRes() - started;
}
} // namespace

int main (int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max (1, std::atoi (argv[1])) : 20;
    const juce::File reference (argc > 2 ? juce::String (argv[2]) : juce::String ("/bin/true"));
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    const auto build = self.getParentDirectory().getParentDirectory();
    const auto probe = build.getChildFile ("ruzaviz-vst3-probe");
    const auto real = build.getChildFile ("third-party/zam-plugins/usr/lib/vst3/ZaMaximX2.vst3");
    if (! real.isDirectory() || ! probe.existsAsFile())
    {
        std::fprintf (stderr, "needs %s (scripts/install-deps) and %s\n", real.getFullPathName().toRawUTF8(),
                      probe.getFullPathName().toRawUTF8());
        return 1;
    }

    std::vector<double> ours, theirs;
    for (int i = 0; i < rounds; ++i)
    {
        bool loads = false, ignored = false;
        ours.push_back (timedCheckMs (probe, real, loads));
        if (! loads)
        {
            std::fprintf (stderr, "the real bundle did not pass the check\n");
            return 1;
        }
        theirs.push_back (timedCheckMs (reference, real, ignored));
    }
    const auto a = medianMs (ours), b = medianMs (theirs);
    std::printf ("load check of ZaMaximX2.vst3, %d rounds, medians: ours %.1f ms, %s %.1f ms, difference %+.1f ms\n",
                 rounds, a, reference.getFullPathName().toRawUTF8(), b, a - b);
    return 0;
}
