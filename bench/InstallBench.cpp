// Measures a whole install from the stand-in service against the plain tools doing the
// same work in the same run, the placement alone against unzip, the peak memory of both
// for two package sizes, and the digest function against openssl. Run with
// `make bench-install`; prints ratios.
//
//   ruzaviz_bench_install [rounds] [--unpack-after-download]     (default 3 rounds)
//
// Packages of 64 MB and 512 MB, stored (the service's own) and deflated (Info-ZIP's zip
// of a bundle that compresses about two to one). Each install runs in a child process
// of this program so that its peak resident memory is its own; the service stays in
// this process and serves both the child and curl.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <juce_cryptography/juce_cryptography.h>
#include <juce_events/juce_events.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "digest/FileDigest.h"
#include "install/Installer.h"
#include "install/PackageDownload.h"
#include "install/PackagePlacement.h"
#include "install/StreamedUnpack.h"
#include "install/ZipStream.h"
#include "products/InstalledRegistry.h"
#include "text/JsonText.h"
#include "tools/dev-service/DevService.h"

// The environment of this process, which POSIX leaves to the program to declare. `runTimed` copies
// it for each child, since `posix_spawnp` inherits nothing that is not in the array it is given.
extern char** environ;

namespace
{
// What one finished program cost. The defaults stand for a program that could not be started, so
// callers test `exitCode` against 0 and need no separate flag for a failed start.
struct Run
{
    int exitCode = -1;
    double seconds = 0;
    // In kilobytes, the unit Linux uses for `ru_maxrss`; the reports divide by 1024 to print MB.
    long peakRssKb = 0;
};

/** Runs a program to its end without a shell; its output goes to /dev/null. */
Run runTimed (const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {})
{
    // The pointers go straight into the caller's strings, which outlive the spawn. The cast is
    // needed because the spawn call takes `char* const[]`, though it does not write through it.
    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back (const_cast<char*> (a.c_str()));
    args.push_back (nullptr);

    // All strings are gathered before the first pointer is taken below. Short strings keep their
    // characters inside the object, so a pointer taken while this vector still grows would dangle
    // once it moves its elements.
    std::vector<std::string> envStrings;
    for (char** e = environ; *e != nullptr; ++e)
        envStrings.emplace_back (*e);
    for (auto& e : extraEnv)
        envStrings.push_back (e);
    std::vector<char*> env;
    for (auto& e : envStrings)
        env.push_back (const_cast<char*> (e.c_str()));
    // Both arrays end with a null pointer, as that is how the spawned program finds their length.
    env.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // Only standard output is dropped. Standard error stays connected, so the message a child mode
    // prints through `reportChild`, or a complaint from one of the tools, still reaches the
    // terminal.
    posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);

    Run run;
    // The clock starts before the spawn, so the start of the process counts as part of the time,
    // for our children and for the plain tools alike.
    const auto start = juce::Time::getMillisecondCounterHiRes();
    pid_t pid = 0;
    // Looks the program up in PATH, which lets callers pass `curl` or `unzip` without a folder. A
    // failure comes back as a non-zero return value, and the untouched `run` then carries exit
    // code -1.
    if (posix_spawnp (&pid, args[0], &actions, nullptr, args.data(), env.data()) != 0)
    {
        posix_spawn_file_actions_destroy (&actions);
        return run;
    }
    posix_spawn_file_actions_destroy (&actions);

    int status = 0;
    rusage usage {};
    // `wait4` reports the usage of this one child. `getrusage` with RUSAGE_CHILDREN would give the
    // largest of all children so far, and a small package measured after a large one would show
    // the large one's peak.
    wait4 (pid, &status, 0, &usage);
    run.seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
    // A child ended by a signal has no exit code of its own and counts as -1, so it fails the
    // callers' test for 0.
    run.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    run.peakRssKb = usage.ru_maxrss;
    return run;
}

// Takes a copy because it sorts. With an even count it returns the upper of the two middle values:
// 1, 2, 3, 4 gives index 2 and so 3. No values give 0.
double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

/** `--unpack-after-download`: every install unpacks its package from the file after the
    download, as before packages were unpacked while they arrived (the figures to compare
    with). Handed to the children through the environment. */
bool unpackAfterDownload()
{
    return std::getenv ("RUZAVIZ_BENCH_UNPACK_AFTER_DOWNLOAD") != nullptr;
}

/** The end of a child mode: the seconds since `startMs` into the result file, or what
    failed on standard error; the exit code. */
int reportChild (bool ok, double startMs, const char* what, const juce::String& error, const juce::File& resultFile)
{
    // Read before anything else, so that writing the result file is not part of the measured time.
    const auto seconds = (juce::Time::getMillisecondCounterHiRes() - startMs) / 1000.0;
    if (! ok)
    {
        std::fprintf (stderr, "%s failed: %s\n", what, error.toRawUTF8());
        return 1;
    }
    // Six decimals keep microseconds: 1.5 s is written as 1.500000. The driver reads the number
    // back with `getDoubleValue`, which is why the file holds nothing else.
    resultFile.replaceWithText (juce::String (seconds, 6));
    return 0;
}

//==============================================================================
/** Child mode: one install through the `Installer`, timed from `start` to `onDone`.
    Writes the seconds into the result file, and after them the seconds from the last
    byte (the progress that says every byte is in) to `onDone`; exit code 0 on success. */
int childInstall (const juce::String& baseUrl, const juce::String& productId, const juce::File& credentialFile,
                  const juce::File& resultFile)
{
    juce::ScopedJuceInitialiser_GUI juce;
    auto credential = jsontext::parse (credentialFile.loadFileAsString());
    auto product = products::findProduct (productId);
    if (! product.has_value())
        return 2;

    bool done = false, ok = false;
    juce::String text;
    install::PackageDownload::Settings settings;
    settings.unpackWhileDownloading = ! unpackAfterDownload();
    install::Installer installer (baseUrl, settings);
    const auto start = juce::Time::getMillisecondCounterHiRes();
    double lastByteMs = 0;
    installer.start (
        *product, credential,
        [&] (double fraction)
        {
            // 0.9 of the way is every announced byte received; 0.95 the checks passed.
            if (lastByteMs == 0 && fraction >= 0.9 - 1e-9)
                lastByteMs = juce::Time::getMillisecondCounterHiRes();
        },
        [&] (bool success, const juce::String& versionOrError)
        {
            done = true;
            ok = success;
            text = versionOrError;
        });
    while (! done)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    const auto endMs = juce::Time::getMillisecondCounterHiRes();
    const auto code = reportChild (ok, start, "install", text, resultFile);
    if (code == 0)
        resultFile.appendText (" " + juce::String ((endMs - lastByteMs) / 1000.0, 6));
    return code;
}

/** Child mode: the download alone (our HTTP client into the temporary file),
    for telling the transfer apart from the checks and the placement. */
int childDownload (const juce::String& baseUrl, const juce::String& productId, const juce::File& credentialFile,
                   const juce::File& resultFile)
{
    juce::ScopedJuceInitialiser_GUI juce;
    auto credential = jsontext::parse (credentialFile.loadFileAsString());
    auto product = products::findProduct (productId);
    if (! product.has_value())
        return 2;

    install::PackageDownload::Settings settings;
    // The transfer alone: nothing unpacked while it runs.
    settings.unpackWhileDownloading = false;
    install::PackageDownload download (baseUrl, *product, credential, settings);
    juce::String error;
    const auto start = juce::Time::getMillisecondCounterHiRes();
    const bool ok = download.fetch (nullptr, nullptr, error);
    return reportChild (ok, start, "download", error, resultFile);
}

/** Child mode: the placement alone of a package on disk (unpacking, the swap into the
    VST3 folder of `OSKEL_VST3_DIR`, the registry), as `--install-zip` does it. */
int childPlace (const juce::File& package, const juce::String& productId, const juce::File& resultFile)
{
    juce::ScopedJuceInitialiser_GUI juce;
    auto product = products::findProduct (productId);
    if (! product.has_value())
        return 2;
    juce::String error;
    const auto start = juce::Time::getMillisecondCounterHiRes();
    auto record = [&] (juce::String& notRecorded)
    { return products::recordInstalledVersion (product->id, "1.0.0", notRecorded); };
    const bool ok = unpackAfterDownload() ? install::installPackage (package, *product, error, record)
                                          : install::installPackageStreamed (package, *product, error, record);
    return reportChild (ok, start, "placement", error, resultFile);
}

/** A bundle whose library deflates about two to one, as plug-in libraries do: every
    256-byte line is half new random bytes and half a copy of a recent line. Beside it a
    few hundred small preset files. */
bool writeCompressibleBundle (const juce::File& folder, const juce::String& name, std::int64_t libraryBytes)
{
    auto contents = folder.getChildFile (name + ".vst3/Contents");
    auto library = contents.getChildFile ("x86_64-linux/" + name + ".so");
    // Creates the missing folders above it too, so neither `folder` nor the bundle has to exist
    // beforehand.
    if (! library.getParentDirectory().createDirectory().wasOk())
        return false;
    {
        // The stream lives in a block of its own so that it is flushed and closed before the
        // function returns and zip reads the library.
        juce::FileOutputStream out (library);
        if (! out.openedOk())
            return false;
        // The fixed seed gives the same library in every run, so figures of different runs are
        // about the same bytes.
        juce::Random random (42);
        constexpr size_t line = 256, block = 1 << 20;
        std::vector<juce::uint8> buffer (block);
        // The buffer is filled anew for each block of 1 MB, so the random halves go on through the
        // whole library instead of repeating one block.
        for (std::int64_t done = 0; done < libraryBytes;)
        {
            for (size_t at = 0; at < block; at += line)
            {
                random.fillBitsRandomly (buffer.data() + at, line / 2);
                // Between 1 and 16 lines back, so 256 to 4,096 bytes. That stays well inside the
                // 32 KB window of deflate, which can then code the second half of the line as a
                // reference.
                const auto back = line * (size_t) (1 + random.nextInt (16));
                // Takes the random half of the earlier line: at 1024 with `back` 768 it is the 128
                // bytes from 256. Where the distance would reach before the block, as at 256 with
                // `back` 512, the line repeats its own first half instead.
                const auto* from = at >= back ? buffer.data() + at - back : buffer.data() + at;
                std::memmove (buffer.data() + at + line / 2, from, line / 2);
            }
            // Cuts the last block to what is left: a library of 1.5 MB is written as 1 MB and then
            // 512 KB.
            const auto n = (size_t) std::min<std::int64_t> ((std::int64_t) block, libraryBytes - done);
            if (! out.write (buffer.data(), n))
                return false;
            done += (std::int64_t) n;
        }
    }
    auto presets = contents.getChildFile ("Resources/Presets");
    if (! presets.createDirectory().wasOk())
        return false;
    for (int i = 0; i < 300; ++i)
        if (! presets.getChildFile ("preset-" + juce::String (i) + ".txt")
                  .replaceWithText (juce::String::repeatedString ("gain = 0." + juce::String (i) + "\n", 200)))
            return false;
    return contents.getChildFile ("Resources/moduleinfo.json").replaceWithText ("{\"Name\": \"" + name + "\"}");
}

/** Our stream reader over the package, every entry's data inflated and thrown away:
    what unpacking costs before anything is written. */
double inflateAloneSeconds (const juce::File& package)
{
    juce::FileInputStream in (package);
    if (! in.openedOk())
        return 0;
    const auto start = juce::Time::getMillisecondCounterHiRes();
    install::ZipStream stream ([&in] (void* into, size_t size)
                               { return (juce::int64) in.read (into, (int) size); });
    for (install::PackageReader::Entry entry; stream.next (entry) == install::PackageReader::Next::entry;)
        if (! stream.readData ([] (const void*, size_t)
                               { return true; }))
            return 0;
    return (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
}

//==============================================================================
struct Sizes
{
    // Has to be an id that both the service and `products::findProduct` know, since it picks the
    // package on one side and the product on the other.
    const char* productId;
    // The bundle's name without its ending. The driver looks for this name plus `.vst3` after our
    // install and moves that folder with mv, so it must match what the package contains.
    const char* productName;
    // The exact size asked of the service for a stored package, but only a target for a deflated
    // one, whose real size depends on how well zip does.
    std::int64_t bytes;
    bool deflated;
};

int driver (const juce::File& self, int rounds)
{
    juce::ScopedJuceInitialiser_GUI juce;
    auto root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                    .getNonexistentChildFile ("ruzaviz-bench-", "", false);
    root.createDirectory();

    // The deflated packages come from a library twice their size.
    const Sizes sizes[] = { { "kv-dust", "KV-Dust", 64ll << 20, false },
                            { "kv-700t", "KV-700T", 512ll << 20, false },
                            { "kv-glue", "KV-Glue", 64ll << 20, true },
                            { "kv-tamer", "KV-Tamer", 512ll << 20, true } };

    devservice::Options options;
    options.packageFolder = root.getChildFile ("service").getFullPathName().toStdString();
    devservice::DevService service (options);
    auto products = service.products();
    for (auto& p : products)
        for (auto& s : sizes)
            if (p.id == s.productId)
            {
                if (! s.deflated)
                {
                    p.packageSize = s.bytes;
                    continue;
                }
                auto source = root.getChildFile ("source-" + juce::String (s.productId));
                auto zip = root.getChildFile (juce::String (s.productId) + "-deflated.zip");
                std::printf ("Packing %s with zip -r (deflated)...\n", s.productName);
                std::fflush (stdout);
                if (! writeCompressibleBundle (source, s.productName, 2 * s.bytes)
                    || runTimed ({ "sh", "-c", "cd \"$0\" && zip -q -r \"$1\" \"$2\"", source.getFullPathName().toStdString(),
                                   zip.getFullPathName().toStdString(), std::string (s.productName) + ".vst3" })
                               .exitCode
                           != 0)
                {
                    std::fprintf (stderr, "could not pack the deflated package (zip is in scripts/install-deps)\n");
                    return 1;
                }
                source.deleteRecursively();
                service.servePackageFile (s.productId, zip.getFullPathName().toStdString());
            }
    service.setProducts (products);
    if (service.start() == 0 || ! service.preparePackages())
    {
        std::fprintf (stderr, "the stand-in service did not start\n");
        return 1;
    }
    const auto baseUrl = juce::String (service.baseUrl());
    const auto licence = service.makeLicenseText (devservice::Account {});
    const auto credentialFile = root.getChildFile ("credential.json");
    credentialFile.replaceWithText (licence);
    const auto credential = jsontext::parse (licence);

    std::printf ("Install benchmark: %d cores, %d rounds, median of each\n", juce::SystemStats::getNumCpus(), rounds);
    std::printf ("Service: stand-in on loopback, packages streamed from disk\n");
    std::printf ("Packages unpacked %s\n\n", unpackAfterDownload() ? "from the file after the download" : "as they arrive");

    std::vector<long> peaks, placePeaks;
    for (auto& s : sizes)
    {
        const auto product = *products::findProduct (s.productId);
        const auto bodyFile = root.getChildFile ("body.json");
        bodyFile.replaceWithText (install::PackageDownload::requestBody (product, credential));

        std::vector<double> ours, oursDownload, plain, download, downloadPiped, check, checkOpenssl, unpack, move, place, placeUnzip;
        std::vector<double> afterLastByte, throttledAfterLastByte, throttledWhole, onTmpfs, inflating;
        long peakKb = 0, placePeakKb = 0;
        std::int64_t packageBytes = 0;
        for (int round = 0; round < rounds; ++round)
        {
            // Ours: a child process with its own VST3 folder, registry and temporary folder.
            auto oursFolder = root.getChildFile ("ours");
            oursFolder.deleteRecursively();
            oursFolder.getChildFile ("tmp").createDirectory();
            auto result = root.getChildFile ("result.txt");
            result.deleteFile();
            // Each timed step starts with what the one before wrote already on disk: dirty pages
            // flushed during a step would be charged to it.
            runTimed ({ "sync" });
            auto child = runTimed (
                { self.getFullPathName().toStdString(), "--child-install", baseUrl.toStdString(), s.productId,
                  credentialFile.getFullPathName().toStdString(), result.getFullPathName().toStdString() },
                { "OSKEL_VST3_DIR=" + oursFolder.getChildFile ("VST3").getFullPathName().toStdString(),
                  "TMPDIR=" + oursFolder.getChildFile ("tmp").getFullPathName().toStdString() });
            if (child.exitCode != 0 || ! oursFolder.getChildFile ("VST3").getChildFile (juce::String (s.productName) + ".vst3").isDirectory())
            {
                std::fprintf (stderr, "our install failed (exit %d)\n", child.exitCode);
                return 1;
            }
            {
                juce::StringArray figures;
                figures.addTokens (result.loadFileAsString(), " ", "");
                ours.push_back (figures[0].getDoubleValue());
                afterLastByte.push_back (figures[1].getDoubleValue());
            }
            peakKb = std::max (peakKb, child.peakRssKb);

            // The same over a link of about 100 MB/s (the stand-in paces the body), where
            // the unpacking keeps up with the bytes.
            auto installChild = [&] (const juce::File& tmp)
            {
                oursFolder.deleteRecursively();
                tmp.createDirectory();
                result.deleteFile();
                runTimed ({ "sync" });
                return runTimed ({ self.getFullPathName().toStdString(), "--child-install", baseUrl.toStdString(), s.productId,
                                   credentialFile.getFullPathName().toStdString(), result.getFullPathName().toStdString() },
                                 { "OSKEL_VST3_DIR=" + oursFolder.getChildFile ("VST3").getFullPathName().toStdString(),
                                   "TMPDIR=" + tmp.getFullPathName().toStdString() });
            };
            devservice::Fault paced;
            paced.bytesPerSecond = 100 * 1000 * 1000;
            service.addFault ("/v1/download", paced);
            if (installChild (oursFolder.getChildFile ("tmp")).exitCode != 0)
            {
                std::fprintf (stderr, "our install over the paced link failed\n");
                return 1;
            }
            {
                juce::StringArray figures;
                figures.addTokens (result.loadFileAsString(), " ", "");
                throttledWhole.push_back (figures[0].getDoubleValue());
                throttledAfterLastByte.push_back (figures[1].getDoubleValue());
            }

            // The large packages once more with the temporary folder on a tmpfs, as several
            // systems have it: the bundle is still written once, into the VST3 folder's disk.
            if (s.bytes >= (256ll << 20) && juce::File ("/dev/shm").isDirectory())
            {
                auto shmTmp = juce::File ("/dev/shm").getNonexistentChildFile ("ruzaviz-bench-tmp-", "", false);
                const auto run = installChild (shmTmp);
                shmTmp.deleteRecursively();
                if (run.exitCode != 0)
                {
                    std::fprintf (stderr, "our install with a tmpfs temporary folder failed\n");
                    return 1;
                }
                onTmpfs.push_back (result.loadFileAsString().getDoubleValue());
            }

            // Our download alone, with the digest it takes as the bytes arrive (a package
            // without one is refused over plain http), against curl with openssl below.
            oursFolder.getChildFile ("tmp").createDirectory();
            result.deleteFile();
            runTimed ({ "sync" });
            auto fetch = runTimed (
                { self.getFullPathName().toStdString(), "--child-download", baseUrl.toStdString(), s.productId,
                  credentialFile.getFullPathName().toStdString(), result.getFullPathName().toStdString() },
                { "TMPDIR=" + oursFolder.getChildFile ("tmp").getFullPathName().toStdString() });
            if (fetch.exitCode != 0)
            {
                std::fprintf (stderr, "our download failed (exit %d)\n", fetch.exitCode);
                return 1;
            }
            oursDownload.push_back (result.loadFileAsString().getDoubleValue());

            // The plain tools doing the same steps.
            auto plainFolder = root.getChildFile ("plain");
            plainFolder.deleteRecursively();
            plainFolder.getChildFile ("VST3").createDirectory();
            const auto zip = plainFolder.getChildFile ("package.zip").getFullPathName().toStdString();
            const auto work = plainFolder.getChildFile ("work").getFullPathName().toStdString();
            const auto bundle = std::string (s.productName) + ".vst3";
            runTimed ({ "sync" });
            auto curl = runTimed ({ "curl", "-s", "-f", "-o", zip, "-H", "Content-Type: application/json",
                                    "--data-binary", "@" + bodyFile.getFullPathName().toStdString(),
                                    baseUrl.toStdString() + "/v1/download" });
            auto sum = runTimed ({ "sha256sum", zip });
            auto dgst = runTimed ({ "openssl", "dgst", "-sha256", zip });
            auto unzip = runTimed ({ "unzip", "-q", "-o", zip, "-d", work });
            auto mv = runTimed ({ "mv", work + "/" + bundle,
                                  plainFolder.getChildFile ("VST3").getFullPathName().toStdString() + "/" + bundle });
            // The download with its digest in one pass, as ours takes it: curl's body through
            // tee into the file and into openssl.
            const auto piped = plainFolder.getChildFile ("piped.zip");
            const auto pipedDigest = plainFolder.getChildFile ("piped.sha256");
            runTimed ({ "sync" });
            auto pipe = runTimed ({ "sh", "-c",
                                    "curl -s -f -H 'Content-Type: application/json' --data-binary \"@$0\" \"$1\" | tee \"$2\" "
                                    "| openssl dgst -sha256 -r > \"$3\"",
                                    bodyFile.getFullPathName().toStdString(), baseUrl.toStdString() + "/v1/download",
                                    piped.getFullPathName().toStdString(), pipedDigest.getFullPathName().toStdString() });
            std::string packagePath, packageDigest;
            service.packageFor (s.productId, packagePath, packageDigest);
            if (curl.exitCode != 0 || sum.exitCode != 0 || dgst.exitCode != 0 || unzip.exitCode != 0 || mv.exitCode != 0
                || pipe.exitCode != 0 || ! pipedDigest.loadFileAsString().startsWith (juce::String (packageDigest)))
            {
                std::fprintf (stderr, "the plain tools failed\n");
                return 1;
            }
            piped.deleteFile();
            downloadPiped.push_back (pipe.seconds);
            download.push_back (curl.seconds);
            check.push_back (sum.seconds);
            checkOpenssl.push_back (dgst.seconds);
            unpack.push_back (unzip.seconds);
            move.push_back (mv.seconds);
            // The faster of the two digest tools counts: the reference is the best plain tools.
            plain.push_back (curl.seconds + std::min (sum.seconds, dgst.seconds) + unzip.seconds + mv.seconds);
            packageBytes = juce::File (juce::String (zip)).getSize();

            // The placement alone, from the package curl fetched (in the page cache for both):
            // ours into a VST3 folder that holds an older copy, against unzip into a new folder.
            auto placeFolder = root.getChildFile ("place");
            placeFolder.deleteRecursively();
            placeFolder.getChildFile ("tmp").createDirectory();
            result.deleteFile();
            const std::vector<std::string> placeEnv { "OSKEL_VST3_DIR=" + oursFolder.getChildFile ("VST3").getFullPathName().toStdString(),
                                                      "TMPDIR=" + placeFolder.getChildFile ("tmp").getFullPathName().toStdString() };
            runTimed ({ "sync" });
            auto placed = runTimed ({ self.getFullPathName().toStdString(), "--child-place", zip, s.productId,
                                      result.getFullPathName().toStdString() },
                                    placeEnv);
            if (placed.exitCode != 0)
            {
                std::fprintf (stderr, "our placement failed (exit %d)\n", placed.exitCode);
                return 1;
            }
            place.push_back (result.loadFileAsString().getDoubleValue());
            placePeakKb = std::max (placePeakKb, placed.peakRssKb);
            runTimed ({ "sync" });
            auto unzipAlone = runTimed ({ "unzip", "-q", "-o", zip, "-d", placeFolder.getChildFile ("work").getFullPathName().toStdString() });
            if (unzipAlone.exitCode != 0)
            {
                std::fprintf (stderr, "unzip failed\n");
                return 1;
            }
            placeUnzip.push_back (unzipAlone.seconds);
            if (s.deflated)
                inflating.push_back (inflateAloneSeconds (juce::File (juce::String (zip))));
        }

        const double mb = (double) packageBytes / (1 << 20);
        std::printf ("Whole install, %.0f MB package, %s\n", mb, s.deflated ? "deflated (zip -r, library 2:1)" : "stored");
        std::printf ("  ours                         %8.3f s  (%.0f MB/s)\n", median (ours), mb / median (ours));
        std::printf ("  plain tools                  %8.3f s  (curl %.3f, digest %.3f [sha256sum %.3f, openssl %.3f], unzip %.3f, mv %.3f)\n",
                     median (plain), median (download), std::min (median (check), median (checkOpenssl)), median (check),
                     median (checkOpenssl), median (unpack), median (move));
        std::printf ("  ratio ours / plain tools     %8.2f   (aim: 0.5 or less)\n", median (ours) / median (plain));
        std::printf ("  installed %.3f s after the last byte", median (afterLastByte));
        if (s.deflated)
            std::printf ("  (inflating alone %.3f s: on loopback the bytes come faster than one core inflates)", median (inflating));
        std::printf ("\n");
        std::printf ("  on a 100 MB/s link: installed %.3f s after the last byte (aim: 0.3 or less; whole install %.3f s)\n",
                     median (throttledAfterLastByte), median (throttledWhole));
        if (! onTmpfs.empty())
            std::printf ("  temporary folder on a tmpfs: whole install %.3f s, %.2f x the same file system (aim: 1.05 or less)\n",
                         median (onTmpfs), median (onTmpfs) / median (ours));
        // Both with the digest: curl -o and openssl after it, or the two in one pipe, the
        // faster of the two counting.
        const double downloadThenDigest = median (download) + median (checkOpenssl);
        const double plainDownload = std::min (downloadThenDigest, median (downloadPiped));
        std::printf ("  download with its digest: ours %.3f s, curl -o then openssl dgst %.3f s, curl | tee | openssl dgst %.3f s,"
                     " ratio %.2f (aim: 1.1 or less)\n",
                     median (oursDownload), downloadThenDigest, median (downloadPiped), median (oursDownload) / plainDownload);
        std::printf ("  placement alone: ours %.3f s, unzip %.3f s, ratio %.2f\n", median (place), median (placeUnzip),
                     median (place) / median (placeUnzip));
        std::printf ("  peak resident memory         %8.1f MB install, %.1f MB placement\n\n", (double) peakKb / 1024.0,
                     (double) placePeakKb / 1024.0);
        peaks.push_back (peakKb);
        placePeaks.push_back (placePeakKb);
    }

    for (size_t i = 0; i + 1 < peaks.size(); i += 2)
        std::printf ("Peak memory, 512 MB minus 64 MB package, %s: %.1f MB install, %.1f MB placement (aim: under 16 MB)\n",
                     sizes[i].deflated ? "deflated" : "stored", (double) (peaks[i + 1] - peaks[i]) / 1024.0,
                     (double) (placePeaks[i + 1] - placePeaks[i]) / 1024.0);
    std::printf ("\n");

    // The digest alone, on the large package (warm in the page cache after the installs).
    std::string largePackage, largeDigest;
    service.packageFor (sizes[1].productId, largePackage, largeDigest);
    const auto largeFile = juce::File (juce::String (largePackage));
    std::vector<double> ourDigest, opensslDigest;
    for (int round = 0; round < rounds; ++round)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        const auto digest = digest::sha256OfFile (largeFile);
        ourDigest.push_back ((juce::Time::getMillisecondCounterHiRes() - start) / 1000.0);
        if (digest != juce::String (largeDigest))
        {
            std::fprintf (stderr, "digest mismatch\n");
            return 1;
        }
        opensslDigest.push_back (runTimed ({ "openssl", "dgst", "-sha256", largePackage }).seconds);
    }
    const double largeMb = (double) sizes[1].bytes / (1 << 20);
    std::printf ("Digest of the %.0f MB package\n", largeMb);
    std::printf ("  sha256OfFile                 %8.3f s  (%.0f MB/s)\n", median (ourDigest), largeMb / median (ourDigest));
    std::printf ("  openssl dgst -sha256         %8.3f s  (%.0f MB/s)\n", median (opensslDigest), largeMb / median (opensslDigest));
    std::printf ("  ratio                        %8.2f   (aim: 1.1 or less)\n", median (ourDigest) / median (opensslDigest));

    // The framework's own digest, once on the small package, for comparison with the mend.
    std::string smallPackage, smallDigest;
    service.packageFor (sizes[0].productId, smallPackage, smallDigest);
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        juce::FileInputStream in ((juce::File (juce::String (smallPackage))));
        const auto digest = juce::SHA256 (in).toHexString();
        const auto seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        std::printf ("  framework SHA256 (64 MB)     %8.3f s  (%.0f MB/s)%s\n", seconds,
                     (double) sizes[0].bytes / (1 << 20) / seconds, digest == juce::String (smallDigest) ? "" : "  MISMATCH");
    }

    service.stop();
    root.deleteRecursively();
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc == 6 && std::string (argv[1]) == "--child-download")
        return childDownload (argv[2], argv[3], juce::File (juce::String (argv[4])), juce::File (juce::String (argv[5])));
    if (argc == 5 && std::string (argv[1]) == "--child-place")
        return childPlace (juce::File (juce::String (argv[2])), argv[3], juce::File (juce::String (argv[4])));
    if (argc == 6 && std::string (argv[1]) == "--child-install")
        return childInstall (argv[2], argv[3], juce::File (juce::String (argv[4])), juce::File (juce::String (argv[5])));

    int rounds = 3;
    for (int i = 1; i < argc; ++i)
    {
        if (std::string (argv[i]) == "--unpack-after-download")
            setenv ("RUZAVIZ_BENCH_UNPACK_AFTER_DOWNLOAD", "1", 1);
        else
            rounds = std::max (1, std::atoi (argv[i]));
    }
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    return driver (self, rounds);
}
