/*
 * Builds small ZIP packages in memory and installs them both as a stream and from the finished
 * file, comparing verdicts, messages and resulting trees. Tables pair each odd package with the
 * fallback reason and the refusal expected for it. Other tests drive StreamedUnpack by hand, in
 * the order it needs: begin, written with a growing total, endOfFile, waitUntilUnpacked and place.
 * The rest run the whole Installer against a local service and hold the install lock from another
 * process.
 */
#include <gtest/gtest.h>

#include "core/SupportLog.h"
#include "install/InstallLock.h"
#include "install/Installer.h"
#include "install/PackagePlacement.h"
#include "install/StreamedUnpack.h"
#include "platform/FileModes.h"
#include "support/LockHolder.h"
#include "support/Sandbox.h"
#include "support/TestSupport.h"
#include "support/ZipBuilder.h"
#include "text/JsonText.h"
#include "tools/dev-service/DevService.h"

#include <cstring>

using namespace testsupport;

// A package unpacked as it streams, by its local headers, and checked against its central
// directory at the end: every form the stream does not take falls back to unpacking the
// file, with its reason, and ends as that unpacking would; a directory that does not list
// what the stream delivered refuses the package.
namespace
{
// Compared as a whole with the installer's error, so a change to that wording must be made here
// too.
const char* const unpackFailed = "Couldn't unpack the installer.";

// The packages built here all hold KV-Dust.vst3, so these tests depend on that product staying
// first in the table.
const products::Product& dust() { return products::productTable()[0]; }

// The smallest package the tests install. It is returned by value, so a caller can add entries or
// a prefix without touching another test's copy.
ZipBuilder bundle()
{
    ZipBuilder zip;
    zip.folder ("KV-Dust.vst3/").folder ("KV-Dust.vst3/Contents/");
    zip.file ("KV-Dust.vst3/Contents/new", "new", 0755);
    return zip;
}

/** The bundle with one more file whose entry `change` makes unusual. */
juce::MemoryBlock bundleWithEntry (const std::function<void (ZipBuilder::Entry&)>& change)
{
    // The odd entry goes in last, after a sound bundle, so a stream has already taken good entries
    // when it meets this one.
    auto zip = bundle();
    ZipBuilder::Entry e;
    e.name = "KV-Dust.vst3/Contents/data";
    e.data.append ("data data data data", 19);
    e.posixMode = 0100644;
    // Runs after the defaults are set, so it can replace any of them, including the name and the
    // mode.
    change (e);
    zip.add (std::move (e));
    return zip.build();
}

/** The central-directory record of the last entry, changed after the build. */
juce::MemoryBlock withLastRecordPatched (juce::MemoryBlock bytes, size_t at, juce::uint32 value)
{
    // Searches backwards for the signature that opens a directory record, starting 46 bytes from
    // the end because a record's fixed part is that long. The offset counts from the signature: 16
    // is the CRC, 24 the unpacked size and 10 the method. Four bytes are always written, so
    // patching the two-byte method with 8 also zeroes the modification time after it. The local
    // header stays as built, which is what makes the two disagree.
    auto* data = static_cast<unsigned char*> (bytes.getData());
    for (size_t i = bytes.getSize() - 46; i > 0; --i)
        if (data[i] == 'P' && data[i + 1] == 'K' && data[i + 2] == 1 && data[i + 3] == 2)
        {
            std::memcpy (data + i + at, &value, 4);
            break;
        }
    return bytes;
}

// The two texts are independent. With neither, the package streams and installs; with only a
// fallback, it installs from the file; with only a message, it is refused without a fallback being
// reported; with both, it falls back and the file is refused as well.
struct Form
{
    // Becomes part of the test's name, so it must be unique and hold only characters GoogleTest
    // accepts there.
    const char* label;
    // Called in the test body, not when the table is registered, so a large package takes memory
    // only while its own row runs.
    std::function<juce::MemoryBlock()> make;
    const char* fallback; // the reason it is unpacked from the file; nullptr: it streams
    const char* message;  // nullptr: installs
    // The unpacking of the file goes by the local headers where they and the directory
    // differ; the stream, checked against the directory, refuses such a package.
    bool fileInstallsIt = false;
};

class StreamedForm : public ::testing::TestWithParam<Form>
{
};

TEST_P (StreamedForm, StreamsOrFallsBackForItsReasonAndEndsAsTheFileWould)
{
    const auto& c = GetParam();
    // Built once, so both passes install identical bytes.
    auto bytes = c.make();
    juce::String outcome[2], errors[2];
    juce::StringArray trees[2];
    for (int streamed = 0; streamed < 2; ++streamed)
    {
        // Each pass gets its own sandbox, so the second cannot pass on what the first installed.
        Sandbox s;
        // An older bundle is in place beforehand, so the trees compared below also show whether it
        // was replaced or kept.
        s.makeBundle ("KV-Dust", "previous");
        auto package = s.temp.file ("pkg.zip");
        package.replaceWithData (bytes.getData(), bytes.getSize());

        juce::String why;
        const bool ok = streamed == 1 ? install::installPackageStreamed (package, dust(), errors[streamed], {}, 1000, &why)
                                      : install::installPackage (package, dust(), errors[streamed]);
        outcome[streamed] = ok ? "installed" : "refused";
        trees[streamed] = treeWithContentsOf (s.vst3);
        if (streamed == 1)
        {
            EXPECT_EQ (why, juce::String (c.fallback != nullptr ? c.fallback : ""));
        }
        // For a row with fileInstallsIt, pass 0 (the file) must install and pass 1 (the stream)
        // must be refused with the message.
        const bool installs = c.message == nullptr || (streamed == 0 && c.fileInstallsIt);
        EXPECT_EQ (ok, installs) << errors[streamed];
        if (! installs)
        {
            EXPECT_EQ (errors[streamed], juce::String (c.message));
        }
        // Holds for refused packages too: neither way may leave its working files behind.
        EXPECT_TRUE (treeOf (s.tmp).isEmpty()) << treeOf (s.tmp).joinIntoString (", ");
    }
    if (! c.fileInstallsIt)
    {
        // Here both ways must agree, on the verdict as well as on the files. Rows with
        // fileInstallsIt are left out because their two passes are meant to differ.
        EXPECT_EQ (outcome[1], outcome[0]);
        EXPECT_EQ (trees[1], trees[0]) << "the same files with the same contents, from both";
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P (Forms, StreamedForm, ::testing::Values (
    Form { "stored", [] { return bundle().build(); }, nullptr, nullptr },
    Form { "deflated", [] { return bundleWithEntry ([] (auto& e) { e.deflate = true; }); }, nullptr, nullptr },
    // As packers that write to a pipe (and some desktop tools) make them.
    Form { "deflatedSizeAfterData", [] { return bundleWithEntry ([] (auto& e) { e.deflate = true; e.sizeAfterData = true; }); },
        nullptr, nullptr },
    Form { "deflatedSizeAfterData64", [] { return bundleWithEntry ([] (auto& e) {
        e.deflate = true; e.sizeAfterData = true; e.zip64 = true; }); }, nullptr, nullptr },
    Form { "sizesInTheExtraField64", [] { return bundleWithEntry ([] (auto& e) { e.zip64 = true; }); }, nullptr, nullptr },
    Form { "emptyFile", [] { return bundleWithEntry ([] (auto& e) { e.data.reset(); }); }, nullptr, nullptr },
    // One row per reason to unpack from the file.
    Form { "storedSizeAfterData", [] { return bundleWithEntry ([] (auto& e) { e.sizeAfterData = true; }); },
        "a stored entry whose size only its data descriptor gives", nullptr },
    Form { "encrypted", [] { return bundleWithEntry ([] (auto& e) { e.encryptedFlag = true; }); },
        "an encrypted entry", unpackFailed },
    Form { "otherMethod", [] { return bundleWithEntry ([] (auto& e) { e.methodNumber = 12; }); },
        "an entry packed with method 12", unpackFailed },
    Form { "sizeMarked64WithoutItsField", [] { return bundleWithEntry ([] (auto& e) { e.declaredSize = 0xffffffffLL; }); },
        "a 64-bit entry whose local header does not give its sizes", unpackFailed },
    Form { "stubBeforeTheArchive", [] {
        // A reader that starts from the directory at the end can still find the entries behind
        // this text, but a stream meets the text first. So the row expects a fallback and then an
        // install.
        auto zip = bundle();
        zip.prefix.append ("#!/bin/sh\nexit 0\n", 17);
        return zip.build(); }, "data before its first entry", nullptr },
    Form { "link", [] { return bundle().link ("KV-Dust.vst3/Contents/alias", "new").build(); },
        "a link, which only the central directory shows", nullptr },
    // The file's reader refuses it too, before the kinds are compared.
    Form { "folderWithoutItsSlash", [] { return bundleWithEntry ([] (auto& e) {
        // The mode's type bits say folder while the name, lacking its final slash, says file.
        e.name = "KV-Dust.vst3/Contents/empty"; e.data.reset(); e.posixMode = 040755; }); }, nullptr, unpackFailed },
    Form { "inflatingPast100To1WithoutASize", [] { return bundleWithEntry ([] (auto& e) {
        // 80 MiB of zeros, which deflate shrinks far beyond 100 to 1. The size follows the data,
        // so the stream cannot know it in advance.
        e.data.setSize (80 << 20, true); e.deflate = true; e.sizeAfterData = true; }); },
        "an entry whose size only its data descriptor gives, inflating past 100 to 1", nullptr },
    // What the stream delivered and the directory lists must agree.
    Form { "directoryListsAnotherCrc", [] { return withLastRecordPatched (bundle().build(), 16, 0x12345678); },
        nullptr, unpackFailed },
    Form { "directoryListsAnotherSize", [] { return withLastRecordPatched (bundle().build(), 24, 2); },
        nullptr, unpackFailed },
    Form { "directoryListsAnotherMethod", [] { return withLastRecordPatched (bundle().build(), 10, 0x00000008); },
        nullptr, unpackFailed, true },
    Form { "noDirectoryAtAll", [] {
        auto bytes = bundle().build();
        auto* data = static_cast<const char*> (bytes.getData());
        // Cuts at the first directory record, which drops the end record as well. All local
        // entries stay whole, so the stream can deliver every file and still has nothing to check
        // them against.
        for (size_t i = 0; i + 4 <= bytes.getSize(); ++i)
            if (std::memcmp (data + i, "PK\x01\x02", 4) == 0)
                return juce::MemoryBlock (data, i);
        return bytes; }, nullptr, unpackFailed }),
    [] (const auto& param) { return std::string (param.param.label); });
// clang-format on

TEST (StreamedUnpack, KeepsTheModesOnlyTheDirectoryGivesAndLeavesNoStagingFolder)
{
    Sandbox s;
    // Mode 0600 differs from what a newly created file commonly gets, so finding it afterwards
    // shows that the package's mode was applied.
    auto package = bundle().file ("KV-Dust.vst3/Contents/plain", "x", 0600).writeTo (s.temp.file ("pkg.zip"));
    juce::String error, why;
    ASSERT_TRUE (install::installPackageStreamed (package, dust(), error, {}, 1000, &why)) << error;
    // An empty reason shows the package really streamed; after a fallback, the modes below would
    // prove nothing about the stream.
    EXPECT_TRUE (why.isEmpty()) << why;
    auto contents = s.vst3.getChildFile ("KV-Dust.vst3/Contents");
    EXPECT_EQ (platform::permissionBits (contents.getChildFile ("new")), 0755);
    EXPECT_EQ (platform::permissionBits (contents.getChildFile ("plain")), 0600);
    EXPECT_EQ (treeOf (s.vst3), juce::StringArray ({ "KV-Dust.vst3", "KV-Dust.vst3/Contents", "KV-Dust.vst3/Contents/new",
                                                     "KV-Dust.vst3/Contents/plain" }));
}

TEST (StreamedUnpack, FollowsTheFileAsItGrowsAndStopsWithNothingLeft)
{
    Sandbox s;
    auto bytes = bundleWithEntry ([] (auto& e)
                                  {
                                      // Random bytes hardly shrink, so the deflated entry stays
                                      // near 3 MiB and spans many of the pieces written below. The
                                      // fixed seed gives the same package on each run.
                                      e.data.setSize (3 << 20);
                                      juce::Random (3).fillBitsRandomly (e.data.getData(), e.data.getSize());
                                      e.deflate = true; });
    const auto* data = static_cast<const char*> (bytes.getData());
    // Both passes share one sandbox and the whole package goes first. The tree compared at the end
    // must therefore hold just that bundle, and a leftover of the dropped pass would show as an
    // extra name.
    for (bool finish : { true, false })
    {
        auto package = s.temp.file (finish ? "whole.zip" : "cut.zip");
        // A buffer size of zero asks for each write to go straight to the file, because written
        // then tells the unpacker that those bytes can be read.
        juce::FileOutputStream out (package, 0);
        ASSERT_TRUE (out.openedOk());
        {
            // The inner block ends this object's life before the temporary folder is checked, so
            // cleaning up after a dropped stream is part of what is tested.
            install::StreamedUnpack streamed (package, dust());
            streamed.begin();
            const size_t half = bytes.getSize() / 2;
            // Uneven pieces, as a network gives them: the unpacking waits for each.
            for (size_t at = 0, piece = 1; at < (finish ? bytes.getSize() : half); at += piece, piece = piece * 3 + 7)
            {
                // Pieces grow as 1, 10, 37, 118 and so on; the limit keeps the last one inside the
                // package.
                piece = juce::jmin (piece, bytes.getSize() - at);
                ASSERT_TRUE (out.write (data + at, piece));
                // Takes the total so far, not the size of the piece: 1 after the first piece, 11
                // after the second.
                streamed.written ((juce::int64) (at + piece));
            }
            if (finish)
            {
                // Comes after the last written, since it declares the file complete and lets the
                // unpacking finish.
                streamed.endOfFile();
                ASSERT_TRUE (streamed.waitUntilUnpacked ([]
                                                         { return false; }));
                juce::String error;
                ASSERT_EQ (streamed.place (error, {}, 1000), install::StreamedUnpack::Result::placed) << error;
            }
            else
            {
                // Dropped mid-stream, as a Cancel or a failed download drops it.
                for (int waited = 0; waited < 10000 && treeOf (s.vst3).isEmpty(); waited += 10)
                    juce::Thread::sleep (10);
                EXPECT_FALSE (treeOf (s.vst3).isEmpty()) << "the staging folder exists while the bytes come";
            }
        }
        EXPECT_TRUE (treeOf (s.tmp).isEmpty()) << treeOf (s.tmp).joinIntoString (", ");
    }
    EXPECT_EQ (treeOf (s.vst3), juce::StringArray ({ "KV-Dust.vst3", "KV-Dust.vst3/Contents", "KV-Dust.vst3/Contents/data",
                                                     "KV-Dust.vst3/Contents/new" }))
        << "the stopped one left no staging folder";
}
} // namespace

namespace
{
struct Served
{
    const char* label;
    std::function<ZipBuilder()> make;
    // The text that must follow "package for kv-dust " in the support log. For a fallback it
    // includes the reason, so rewording a reason breaks this table as well.
    const char* logged; // how the support log says it was unpacked
};

class StreamedDownload : public ::testing::TestWithParam<Served>
{
};
} // namespace

// Takes the whole route: the service hands out the package, Installer downloads and unpacks it,
// and the callback reports the end. The two rows differ only in the package served.
TEST_P (StreamedDownload, UnpacksOnceFromOneDownloadAndLogsWhich)
{
    Sandbox s;
    devservice::Options options;
    options.packageFolder = s.temp.file ("service").getFullPathName().toStdString();
    devservice::DevService service (options);
    auto package = GetParam().make().writeTo (s.temp.file ("served.zip"));
    service.servePackageFile ("kv-dust", package.getFullPathName().toStdString());
    ASSERT_NE (service.start(), 0);
    // The licence comes from the same service that will be asked for the download.
    const auto credential = jsontext::parse (service.makeLicenseText (devservice::Account {}));

    install::Installer installer (service.baseUrl());
    bool done = false, ok = false;
    juce::String text;
    installer.start (dust(), credential, nullptr,
                     [&] (bool success, const juce::String& versionOrError)
                     {
                         done = true;
                         ok = success;
                         text = versionOrError;
                     });
    ASSERT_TRUE (pumpUntil ([&]
                            { return done; },
                            60000));
    // Placed either way; the load check then finds no module in this bundle.
    EXPECT_TRUE (ok || text.contains (" installed, but it does not load")) << text;
    // The result may be a failed load check, so the file's content is what proves that the bundle
    // was placed.
    EXPECT_EQ (s.vst3.getChildFile ("KV-Dust.vst3/Contents/new").loadFileAsString(), "new");
    EXPECT_EQ (service.requestCount ("/v1/download"), 1);
    // Counting bytes as well as requests catches a package sent in part or more than once. The
    // fallback has to work from the file already downloaded.
    EXPECT_EQ (service.bodyBytesSent(), package.getSize()) << "downloaded once, whichever way it was unpacked";
    EXPECT_TRUE (core::SupportLog::file().loadFileAsString().contains ("package for kv-dust " + juce::String (GetParam().logged)))
        << core::SupportLog::file().loadFileAsString();
    EXPECT_TRUE (treeOf (s.tmp).isEmpty()) << treeOf (s.tmp).joinIntoString (", ");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P (Ways, StreamedDownload, ::testing::Values (
    Served { "asItArrives", [] { return bundle(); }, "unpacked as it arrived" },
    Served { "fromTheFile", [] {
        // The bundle itself could stream; the added stored entry, whose size comes after its data,
        // is what forces the fallback. It lies outside the bundle folder and comes last, so the
        // stream meets it only after the bundle's own entries.
        auto zip = bundle();
        ZipBuilder::Entry readMe;
        readMe.name = "README.txt";
        readMe.data.append ("read me", 7);
        readMe.sizeAfterData = true;
        zip.add (std::move (readMe));
        return zip; }, "unpacked after the download: a stored entry whose size only its data descriptor gives" }),
    [] (const auto& param) { return std::string (param.param.label); });
// clang-format on

TEST (StreamedUnpack, StagesWhileAnotherProcessHoldsTheLockAndSwapsOnlyOnceItIsFree)
{
    Sandbox s;
    // This bundle accounts for three names in the tree: its folder, Contents and the file
    // previous. The wait below therefore looks for a fourth, the staging folder.
    auto previous = s.makeBundle ("KV-Dust", "previous");
    auto package = bundle().writeTo (s.temp.file ("pkg.zip"));
    install::StreamedUnpack streamed (package, dust());
    streamed.begin();
    // All the bytes are announced at once, but the end of the file is held back until the other
    // process has the lock, so the unpacking has to finish while the lock is taken.
    streamed.written (package.getSize());
    // The staging folder is made (under the lock, free now) as the first bytes come.
    for (int waited = 0; waited < 10000 && treeOf (s.vst3).size() <= 3; waited += 10)
        juce::Thread::sleep (10);

    // Another process takes the lock while the package streams in: the bundle is staged
    // all the same, and the swap waits for the lock, here until it gives up.
    LockHolder holder (install::installLockFile(), s.temp.folder);
    if (! holder.holding)
        GTEST_SKIP() << holder.reason;
    streamed.endOfFile();
    // Must succeed while the lock is held: if unpacking needed the lock, it could not finish here.
    ASSERT_TRUE (streamed.waitUntilUnpacked ({}));
    juce::String error;
    // With the lock still taken, place gives up after its short wait of 300 and reports failure
    // with the busy message.
    EXPECT_EQ (streamed.place (error, {}, 300), install::StreamedUnpack::Result::failed);
    EXPECT_EQ (error, juce::String (install::installLockBusyMessage));
    EXPECT_EQ (previous.getChildFile ("Contents/previous").loadFileAsString(), "previous") << "nothing swapped in";

    holder.release();
    error.clear();
    // The same object is used again with no new bytes, so a failed place must keep the staged
    // bundle for a later try.
    EXPECT_EQ (streamed.place (error, {}, 5000), install::StreamedUnpack::Result::placed) << error;
    EXPECT_EQ (s.vst3.getChildFile ("KV-Dust.vst3/Contents/new").loadFileAsString(), "new");
}
