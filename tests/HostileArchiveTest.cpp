#include <gtest/gtest.h>

#include "install/InstallLock.h"
#include "install/PackagePlacement.h"
#include "install/StreamedUnpack.h"
#include "platform/FileModes.h"
#include "support/Sandbox.h"
#include "support/ZipBuilder.h"

#include <algorithm>
#include <cstring>

using namespace testsupport;

// The archive classes the placement tests leave out: names that collide, data that
// overlaps, sizes that lie by gigabytes, links that loop or that a later entry
// writes through, and names too deep for any file system. Each runs with a decoy
// folder beside the sandbox's folders as the place an escape would reach.
namespace
{
const char* const unpackFailed = "Couldn't unpack the installer.";

const products::Product& dust() { return products::productTable()[0]; }

ZipBuilder bundleWith (std::initializer_list<std::pair<const char*, const char*>> files)
{
    ZipBuilder zip;
    zip.folder ("KV-Dust.vst3/").folder ("KV-Dust.vst3/Contents/");
    for (auto& [name, content] : files)
        zip.file (name, content);
    return zip;
}

/** Points the last central-directory record at the local header of the one before. */
juce::MemoryBlock withOverlappingData (const ZipBuilder& zip)
{
    auto bytes = zip.build();
    auto* data = static_cast<unsigned char*> (bytes.getData());
    std::vector<size_t> records;
    for (size_t i = 0; i + 46 <= bytes.getSize(); ++i)
        if (data[i] == 'P' && data[i + 1] == 'K' && data[i + 2] == 1 && data[i + 3] == 2)
            records.push_back (i);
    if (records.size() >= 2)
        std::memcpy (data + records.back() + 42, data + records[records.size() - 2] + 42, 4);
    return bytes;
}

struct Hostile
{
    const char* label;
    std::function<juce::MemoryBlock (const Sandbox&)> make;
    const char* message;                                       // nullptr: installs
    std::vector<std::pair<juce::String, juce::String>> placed; // files in the placed bundle and their content
};

/** Each case from the package's file and as it streams (where the stream takes it). */
class HostileArchive : public ::testing::TestWithParam<std::tuple<Hostile, bool>>
{
};

TEST_P (HostileArchive, WritesNothingOutsideAndKeepsTheOldBundleWhenRefused)
{
    Sandbox s;
    const auto& c = std::get<0> (GetParam());
    const bool streamed = std::get<1> (GetParam());
    auto decoy = s.temp.file ("decoy");
    decoy.getChildFile ("precious").replaceWithText ("precious");
    auto previous = s.makeBundle ("KV-Dust", "previous");
    auto neighbour = s.makeBundle ("KV-Glue", "neighbour");

    // The install lock's file, as any earlier install left it.
    ASSERT_TRUE (install::installLockFile().create().wasOk());
    auto package = s.temp.file ("pkg.zip");
    auto bytes = c.make (s);
    package.replaceWithData (bytes.getData(), bytes.getSize());
    const auto decoyBefore = treeWithContentsOf (decoy), neighbourBefore = treeWithContentsOf (neighbour), previousBefore = treeWithContentsOf (previous);
    const auto outsideBefore = treeWithContentsOf (s.temp.folder).joinIntoString ("\n");

    juce::String error, why;
    const bool ok = streamed ? install::installPackageStreamed (package, dust(), error, {}, install::installLockTimeoutMs, &why)
                             : install::installPackage (package, dust(), error);
    if (streamed)
    {
        // Links show only in the central directory: those packages are unpacked from the file.
        EXPECT_TRUE (why.isEmpty() || why == "a link, which only the central directory shows"
                     || why == "a 64-bit entry whose local header does not give its sizes")
            << why;
    }

    EXPECT_EQ (treeWithContentsOf (decoy), decoyBefore);
    EXPECT_EQ (treeWithContentsOf (neighbour), neighbourBefore);
    EXPECT_TRUE (treeWithContentsOf (s.tmp).isEmpty()) << "the work folder is gone";
    if (c.message == nullptr)
    {
        ASSERT_TRUE (ok) << error;
        auto bundle = s.vst3.getChildFile ("KV-Dust.vst3");
        for (auto& [name, content] : c.placed)
            EXPECT_EQ (bundle.getChildFile (name).loadFileAsString(), content) << name;
        for (auto& f : bundle.findChildFiles (juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no))
            EXPECT_FALSE (platform::isSymbolicLink (f)) << f.getFullPathName();
    }
    else
    {
        EXPECT_FALSE (ok);
        EXPECT_EQ (error, juce::String (c.message));
        EXPECT_EQ (treeWithContentsOf (previous), previousBefore);
        EXPECT_EQ (treeWithContentsOf (s.temp.folder).joinIntoString ("\n"), outsideBefore) << "nothing was written or left anywhere";
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P (Classes, HostileArchive, ::testing::Combine (::testing::Values (
    // Later entries of the same name replace earlier ones, as unzip does.
    Hostile { "duplicateNames", [] (auto&) {
        return bundleWith ({ { "KV-Dust.vst3/Contents/a", "first" }, { "KV-Dust.vst3/Contents/a", "second" } }).build(); },
        nullptr, { { "Contents/a", "second" } } },
    Hostile { "namesDifferingOnlyInCase", [] (auto&) {
        return bundleWith ({ { "KV-Dust.vst3/Contents/a", "lower" }, { "KV-Dust.vst3/Contents/A", "upper" } }).build(); },
        nullptr, { { "Contents/a", "lower" }, { "Contents/A", "upper" } } },
    Hostile { "bundleNameInOtherCase", [] (auto&) {
        return ZipBuilder().file ("kv-dust.vst3/Contents/a", "x").build(); },
        "The installer package is incomplete.", {} },
    // Two records sharing one entry's data: each is checked against its own size and CRC.
    Hostile { "overlappingDataOfOtherContent", [] (auto&) {
        return withOverlappingData (bundleWith ({ { "KV-Dust.vst3/Contents/a", "aaaa" }, { "KV-Dust.vst3/Contents/b", "bbbbbbbb" } })); },
        unpackFailed, {} },
    Hostile { "declaredSizeOfFourGigabytes", [] (auto&) {
        auto zip = bundleWith ({ { "KV-Dust.vst3/Contents/a", "small" } });
        zip.entries.back().declaredSize = 0xffffffffLL;
        return zip.build(); }, unpackFailed, {} },
    Hostile { "deflatedDataLongerThanDeclared", [] (auto&) {
        auto zip = bundleWith ({});
        ZipBuilder::Entry e;
        e.name = "KV-Dust.vst3/Contents/bomb";
        e.data.setSize (4 << 20, true);
        e.deflate = true;
        e.declaredSize = 1024;
        e.posixMode = 0100644;
        zip.add (std::move (e));
        return zip.build(); }, unpackFailed, {} },
    Hostile { "linkLoop", [] (auto&) {
        return bundleWith ({}).link ("KV-Dust.vst3/Contents/a", "b").link ("KV-Dust.vst3/Contents/b", "a").build(); },
        unpackFailed, {} },
    Hostile { "linkToItself", [] (auto&) {
        return bundleWith ({}).link ("KV-Dust.vst3/Contents/a", "a").build(); }, unpackFailed, {} },
    // A dangling link, then a file of the same name: written through, the data would
    // land where the link points.
    Hostile { "fileWrittenThroughADanglingLink", [] (auto& s) {
        return bundleWith ({}).link ("KV-Dust.vst3/Contents/a", s.temp.file ("decoy/planted").getFullPathName())
            .file ("KV-Dust.vst3/Contents/a", "data").build(); }, unpackFailed, {} },
    Hostile { "fileWrittenThroughARelativeDanglingLink", [] (auto&) {
        return bundleWith ({}).link ("KV-Dust.vst3/Contents/a", "../../../../decoy/planted")
            .file ("KV-Dust.vst3/Contents/a", "data").build(); }, unpackFailed, {} },
    Hostile { "folderEntryThroughALink", [] (auto&) {
        return bundleWith ({}).link ("KV-Dust.vst3/Contents/d", "../../../../decoy").folder ("KV-Dust.vst3/Contents/d/sub").build(); },
        unpackFailed, {} },
    // A name of thousands of parts costs time with the square of its depth and recursion
    // in the framework's path checks; a name deeper than any bundle, or any path, is refused.
    Hostile { "nameOfTheMostPartsAllowed", [] (auto&) {
        return bundleWith ({}).file ("KV-Dust.vst3/" + juce::String::repeatedString ("a/", 254) + "x", "deep").build(); },
        nullptr, { { juce::String::repeatedString ("a/", 254) + "x", "deep" } } },
    Hostile { "nameOfTwoThousandParts", [] (auto&) {
        return bundleWith ({}).file ("KV-Dust.vst3/" + juce::String::repeatedString ("a/", 2030) + "x", "deep").build(); },
        unpackFailed, {} },
    Hostile { "nameOfThousandsOfSlashes", [] (auto&) {
        return bundleWith ({}).file ("KV-Dust.vst3/" + juce::String::repeatedString ("/", 4000) + "x", "deep").build(); },
        nullptr, { { "x", "deep" } } },
    // Such a name on disk made the framework's folder listing write past its buffer
    // when the work folder was cleaned up.
    Hostile { "nameOfInvalidUtf8", [] (auto&) {
        // The framework's strings take only valid text, so the bytes are put in afterwards.
        auto bytes = bundleWith ({ { "KV-Dust.vst3/Con#ents", "x" } }).build();
        auto* data = static_cast<char*> (bytes.getData());
        std::replace (data, data + bytes.getSize(), '#', '\xc0');
        return bytes; }, unpackFailed, {} },
    Hostile { "nameWithAnOverlongSlash", [] (auto&) {
        return bundleWith ({}).file (juce::String::fromUTF8 ("KV-Dust.vst3/..\xc0\xaf..\xc0\xaf" "escaped"), "x").build(); },
        unpackFailed, {} },
    Hostile { "nameInProperUtf8", [] (auto&) {
        return bundleWith ({}).file (juce::String::fromUTF8 ("KV-Dust.vst3/Contents/\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb9"), "x").build(); },
        nullptr, { { juce::String::fromUTF8 ("Contents/\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb9"), "x" } } },
    Hostile { "nameStartingWithATilde", [] (auto&) {
        return bundleWith ({}).file ("~/escaped", "x").build(); }, unpackFailed, {} },
    Hostile { "nameLongerThanAnyPath", [] (auto&) {
        return bundleWith ({}).file ("KV-Dust.vst3/" + juce::String::repeatedString ("a/", 16000) + "x", "deep").build(); },
        unpackFailed, {} }), ::testing::Bool()),
    [] (const auto& param) { return std::string (std::get<0> (param.param).label) + (std::get<1> (param.param) ? "Streamed" : "FromFile"); });
// clang-format on
} // namespace
