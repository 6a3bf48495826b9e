// Measures an install through a connection that drops every 40 MB against an
// uninterrupted install of the same package in the same run: the bytes the service
// sent per byte of the package, and the wall time. Run with `make bench-resume`.
//
//   ruzaviz_bench_resume [rounds]     (default 3)
//
// A 200 MB stored package from the stand-in service on loopback, which closes every
// reply after 40 MB of its body and serves ranges as a real server does. The cut runs
// once with no pause between attempts (what the continuation itself costs) and once with
// the production back-off (what a person waits).

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <juce_events/juce_events.h>
#include <vector>

#include "install/Installer.h"
#include "network/ResumingDownload.h"
#include "text/JsonText.h"
#include "tools/dev-service/DevService.h"

namespace
{
// Decimal megabytes, unlike sizes given as powers of two. At 40 MB a reply the package takes at
// least five replies, with breaks at 40, 80, 120 and 160 MB.
constexpr std::int64_t packageBytes = 200ll * 1000 * 1000;
constexpr std::int64_t cutEvery = 40ll * 1000 * 1000;

struct Result
{
    bool ok = false;
    double seconds = 0;
    // 1.0 means that the service sent as many bytes as the package holds; whatever a continuation
    // fetches a second time raises it.
    double sentPerPackageByte = 0;
    // The text of the callback: the installed version on success, otherwise the error that `main`
    // prints.
    juce::String text;
};

Result timedInstall (devservice::DevService& service, const juce::var& credential, const juce::File& folder,
                     const std::vector<int>& backoff, bool cut)
{
    // Each install starts from an empty folder, so no part of an earlier download or bundle can
    // shorten it.
    folder.deleteRecursively();
    folder.getChildFile ("tmp").createDirectory();
    // The install runs in this process, so the folders are set in its own environment, before the
    // `Installer` is built. The last argument replaces the values of the previous call.
    setenv ("OSKEL_VST3_DIR", folder.getChildFile ("VST3").getFullPathName().toRawUTF8(), 1);
    setenv ("TMPDIR", folder.getChildFile ("tmp").getFullPathName().toRawUTF8(), 1);
    // All installs share one service. A fault left over from a cut install would also cut the
    // uninterrupted one of the next round.
    service.clearFaults();
    service.clearLog();
    if (cut)
    {
        devservice::Fault fault;
        fault.cutAfterBytes = cutEvery;
        // The -1 keeps the fault in force for every reply, so the continued downloads are cut as
        // well and not just the first.
        service.addFault ("/v1/download", fault, -1);
    }

    install::PackageDownload::Settings settings;
    settings.resumeBackoffMs = backoff;
    install::Installer installer (juce::String (service.baseUrl()), settings);
    Result r;
    bool done = false;
    const auto start = juce::Time::getMillisecondCounterHiRes();
    // The callback writes to `r` and `done` by reference, so the function stays in the loop below
    // until it has run.
    installer.start (*products::findProduct ("kv-dust"), credential, nullptr, [&] (bool ok, const juce::String& text)
                     {
                         done = true;
                         r.ok = ok;
                         r.text = text; });
    while (! done)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    r.seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
    // Read once the install is over, when the replies to all its attempts have been counted.
    r.sentPerPackageByte = (double) service.bodyBytesSent() / (double) packageBytes;
    return r;
}

// With an even number of rounds this is the upper middle value: of 2.0 and 3.0 it returns 3.0.
double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}
} // namespace

int main (int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max (1, std::atoi (argv[1])) : 3;
    juce::ScopedJuceInitialiser_GUI juce;
    auto root = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("ruzaviz-bench-resume-", "", false);
    root.createDirectory();

    devservice::Options options;
    options.packageFolder = root.getChildFile ("service").getFullPathName().toStdString();
    // Ranges let a continued download ask for the bytes it still lacks; without them each new
    // attempt would begin at the first byte and be cut at the same place.
    options.ranges = true;
    devservice::DevService service (options);
    auto products = service.products();
    for (auto& p : products)
        if (p.id == "kv-dust")
            p.packageSize = packageBytes;
    service.setProducts (products);
    if (service.start() == 0 || ! service.preparePackages())
    {
        std::fprintf (stderr, "the stand-in service did not start\n");
        return 1;
    }
    const auto credential = jsontext::parse (service.makeLicenseText (devservice::Account {}));
    const auto folder = root.getChildFile ("install");

    std::printf ("Resume benchmark: %d cores, load %s, %d rounds, median of each\n", juce::SystemStats::getNumCpus(),
                 juce::File ("/proc/loadavg").loadFileAsString().upToFirstOccurrenceOf (" ", false, false).toRawUTF8(), rounds);
    std::printf ("Package: %.0f MB stored; the cut closes every reply after %.0f MB of its body\n\n", packageBytes / 1e6, cutEvery / 1e6);

    std::vector<double> whole, cut, wholeSent, cutSent;
    for (int round = 0; round < rounds; ++round)
    {
        // Both kinds alternate within a round, so a change in the load of the machine during the
        // run affects both.
        auto a = timedInstall (service, credential, folder, {}, false);
        auto b = timedInstall (service, credential, folder, { 0, 0, 0, 0, 0 }, true);
        if (! a.ok || ! b.ok)
        {
            std::fprintf (stderr, "an install failed: %s / %s\n", a.text.toRawUTF8(), b.text.toRawUTF8());
            return 1;
        }
        whole.push_back (a.seconds);
        cut.push_back (b.seconds);
        wholeSent.push_back (a.sentPerPackageByte);
        cutSent.push_back (b.sentPerPackageByte);
    }
    // Run once only, because it mostly waits: four breaks with pauses of 1, 2, 4 and 8 s add up to
    // 15 s.
    auto paced = timedInstall (service, credential, folder, network::resumeBackoffMs, true);
    if (! paced.ok)
    {
        std::fprintf (stderr, "the install with the production back-off failed: %s\n", paced.text.toRawUTF8());
        return 1;
    }

    std::printf ("  uninterrupted install          %8.3f s   sent / package %.4f\n", median (whole), median (wholeSent));
    // The aim of 1.05 allows 10 MB to be sent twice in a package of 200 MB.
    std::printf ("  cut every 40 MB, no pauses     %8.3f s   sent / package %.4f   (aim: 1.05 or less)\n", median (cut),
                 median (cutSent));
    std::printf ("  ratio of wall times            %8.2f\n", median (cut) / median (whole));
    std::printf ("  cut every 40 MB, back-off 1, 2, 4, 8 s: %.3f s (one run), sent / package %.4f\n", paced.seconds,
                 paced.sentPerPackageByte);

    // Stopped first, because its package folder lies under `root`.
    service.stop();
    root.deleteRecursively();
    return 0;
}
