/*
 * Runs installs against real folders in a throwaway sandbox. A test packs a zip, mostly with
 * ZipBuilder, hands it to install::installPackage and compares listings of the VST3 and temporary
 * folders with what should be there, so a stray leftover fails as surely as a missing file.
 * Refused packages go through one table that is run both from a file and streamed. The rest cover
 * modes and links, locking, recovery after killed runs, copying between file systems and file
 * names. Each test makes its own Sandbox first, because the paths the installer uses come from it.
 */
#include <gtest/gtest.h>

#include "install/InstallLock.h"
#include "install/PackagePlacement.h"
#include "install/PluginRemoval.h"
#include "install/StreamedUnpack.h"
#include "platform/FileModes.h"
#include "products/InstalledRegistry.h"
#include "support/Sandbox.h"
#include "support/Unremovable.h"
#include "support/ZipBuilder.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace testsupport;

namespace
{
// Two messages split the refusals: this one for an archive that can't be read or holds an entry
// that is turned down, the next for a readable archive without the product's bundle folder at its
// top level.
const char* const unpackFailed = "Couldn't unpack the installer.";
const char* const incomplete = "The installer package is incomplete.";

// The tests spell out this product's bundle name and id as literals, so they depend on it staying
// first in the product table.
const products::Product& dust() { return products::productTable()[0]; }

/** Nothing of an install is left in the temporary folder once it returns. */
bool nothingLeftIn (const juce::File& tmp) { return treeOf (tmp).isEmpty(); }

int modeOf (const juce::File& f) { return platform::permissionBits (f); }

ZipBuilder goodBundle()
{
    // The file is added last on purpose: the refusal cases damage entries.back() and count on it
    // being this file and not a folder. Tests that need more entries append to the returned copy.
    ZipBuilder zip;
    zip.folder ("KV-Dust.vst3/").folder ("KV-Dust.vst3/Contents/");
    zip.file ("KV-Dust.vst3/Contents/new", "new");
    return zip;
}
} // namespace

TEST (InstallPackage, PlacesOnlyTheProductsBundleAndCleansUp)
{
    Sandbox s;
    auto zip = goodBundle();
    // Neither this file nor the second bundle belongs to the product being installed. They are
    // skipped without an error, unlike entries whose path leaves the package, which fail the whole
    // install.
    zip.file ("README.txt", "read me");
    zip.folder ("KV-Glue.vst3/").file ("KV-Glue.vst3/Contents/glue", "glue");
    // Large and deflated, so the data has to be unpacked in full and compared byte for byte. The
    // fill repeats every 251 bytes, which doesn't line up with power-of-two buffer sizes, so a
    // block lost or written twice changes the result.
    ZipBuilder::Entry big;
    big.name = "KV-Dust.vst3/Contents/x86_64-linux/KV-Dust.so";
    big.data.setSize (300000, true);
    for (size_t i = 0; i < big.data.getSize(); ++i)
        static_cast<char*> (big.data.getData())[i] = (char) (i * 7 % 251);
    big.deflate = true;
    // The full Unix mode: 0100000 marks a regular file and 0755 are its permissions.
    big.posixMode = 0100755;
    zip.add (big);
    auto package = zip.writeTo (s.temp.file ("pkg.zip"));

    // An earlier bundle is replaced whole; a folder left at a work folder's name does not leak in.
    s.makeBundle ("KV-Dust", "stale");
    // create() also makes the parent folders, so this one call plants four entries: the work
    // folder, the bundle, Contents and the file. The count of 4 further down is exactly these.
    auto planted = s.tmp.getChildFile ("OSKEL-Ruzaviz-kv-dust/KV-Dust.vst3/Contents/leftover");
    planted.create();

    juce::String error;
    ASSERT_TRUE (install::installPackage (package, dust(), error)) << error;
    EXPECT_TRUE (error.isEmpty());

    auto bundle = s.vst3.getChildFile ("KV-Dust.vst3");
    EXPECT_EQ (treeOf (bundle), juce::StringArray ({ "Contents", "Contents/new", "Contents/x86_64-linux",
                                                     "Contents/x86_64-linux/KV-Dust.so" }));
    juce::MemoryBlock placed;
    bundle.getChildFile ("Contents/x86_64-linux/KV-Dust.so").loadFileAsData (placed);
    EXPECT_TRUE (placed == big.data);
    // Listing the whole VST3 folder, not just the bundle, also shows that the other product's
    // bundle, the read-me and any staging folder are absent.
    EXPECT_EQ (treeOf (s.vst3), juce::StringArray ({ "KV-Dust.vst3", "KV-Dust.vst3/Contents", "KV-Dust.vst3/Contents/new",
                                                     "KV-Dust.vst3/Contents/x86_64-linux",
                                                     "KV-Dust.vst3/Contents/x86_64-linux/KV-Dust.so" }));
    EXPECT_EQ (treeOf (s.tmp).size(), 4) << "only the planted folder is left in the temporary folder";
    EXPECT_TRUE (planted.existsAsFile());
    EXPECT_TRUE (package.existsAsFile()) << "the caller owns the package";
    EXPECT_FALSE (s.registry.exists()) << "placement leaves the registry alone";
}

TEST (InstallPackage, KeepsPermissionBitsMaskedAndLinksInsideTheBundle)
{
    Sandbox s;
    auto zip = goodBundle();
    // The modes are chosen so that each shows one part of the rule. 04755 becomes 0755 as setuid
    // is dropped; 02775 becomes 0755 as setgid and group write are dropped; 0444 becomes 0644 as
    // the owner gains write.
    zip.file ("KV-Dust.vst3/Contents/run.sh", "#!/bin/sh\n", 04755);
    zip.file ("KV-Dust.vst3/Contents/setgid", "x", 02775);
    zip.file ("KV-Dust.vst3/Contents/readonly", "x", 0444);
    // Folders lose the sticky bit and write access for group and others, so 01777 ends as 0755.
    // They also gain the execute bit wherever they have the read bit: 0644 ends as 0755 and 0640
    // as 0750, leaving others shut out.
    zip.folder ("KV-Dust.vst3/Contents/Resources/", 01777);
    zip.folder ("KV-Dust.vst3/Contents/Shared/", 0644);
    zip.folder ("KV-Dust.vst3/Contents/Group/", 0640);
    zip.file ("KV-Dust.vst3/Contents/Resources/data", "data");
    zip.link ("KV-Dust.vst3/Contents/current", "Resources");
    // Resolved from Resources, this leads to Contents/new, still inside the bundle. Reading it at
    // the end of the test gives that file's text, which shows the link works where it was placed.
    zip.link ("KV-Dust.vst3/Contents/Resources/up", "../new");
    // An entry that carries no Unix mode. The check masks with 0700, so it asks just that the
    // owner can read and write but not execute, and leaves the group and other bits open.
    ZipBuilder::Entry noMode;
    noMode.name = "KV-Dust.vst3/Contents/fromWindows";
    noMode.data.append ("w", 1);
    zip.add (noMode);
    auto package = zip.writeTo (s.temp.file ("pkg.zip"));

    juce::String error;
    ASSERT_TRUE (install::installPackage (package, dust(), error)) << error;
    auto contents = s.vst3.getChildFile ("KV-Dust.vst3/Contents");
    EXPECT_EQ (modeOf (contents.getChildFile ("run.sh")), 0755);
    EXPECT_EQ (modeOf (contents.getChildFile ("setgid")), 0755);
    EXPECT_EQ (modeOf (contents.getChildFile ("readonly")), 0644);
    EXPECT_EQ (modeOf (contents.getChildFile ("new")), 0644);
    EXPECT_EQ (modeOf (contents.getChildFile ("Resources")), 0755);
    EXPECT_EQ (modeOf (contents.getChildFile ("Shared")), 0755) << "others who may read a folder may enter it";
    EXPECT_EQ (modeOf (contents.getChildFile ("Group")), 0750);
    EXPECT_EQ (modeOf (contents.getChildFile ("fromWindows")) & 0700, 0600);
    EXPECT_TRUE (platform::isSymbolicLink (contents.getChildFile ("current")));
    EXPECT_EQ (platform::symbolicLinkTarget (contents.getChildFile ("current")), "Resources");
    EXPECT_EQ (contents.getChildFile ("Resources/up").loadFileAsString(), "new");
}

namespace
{
/** The general-purpose flags of the local header of the entry whose name ends so, or -1. */
int localHeaderFlags (const std::string& zip, const std::string& nameEnd)
{
    // A local header starts with these four bytes, has its flags at offset 6 and the length of its
    // name at offset 26, and is followed by the name at offset 30.
    const std::string signature ("PK\x03\x04", 4);
    // Little-endian, low byte first: 08 00 gives 8. The casts to unsigned char keep bytes from
    // 0x80 up from turning negative where char is signed.
    auto u16 = [&zip] (size_t at)
    { return (int) (unsigned char) zip[at] | ((int) (unsigned char) zip[at + 1] << 8); };
    // Needing 30 bytes after the match keeps both u16 reads inside the string. The four bytes can
    // also occur within packed data; such a match is passed over when its supposed name doesn't
    // fit, and the search goes on just behind it.
    for (auto at = zip.find (signature); at != std::string::npos && at + 30 <= zip.size(); at = zip.find (signature, at + 4))
    {
        auto name = zip.substr (at + 30, (size_t) u16 (at + 26));
        if (name.size() >= nameEnd.size() && name.compare (name.size() - nameEnd.size(), nameEnd.size(), nameEnd) == 0)
            return u16 (at + 6);
    }
    return -1;
}
} // namespace

TEST (InstallPackage, InstallsAPackageMadeByTheZipTool)
{
    Sandbox s;
    auto source = s.temp.file ("src");
    auto so = source.getChildFile ("KV-Dust.vst3/Contents/x86_64-linux/KV-Dust.so");
    so.create();
    so.replaceWithText ("binary");
    ::chmod (so.getFullPathName().toRawUTF8(), 0755);
    auto link = source.getChildFile ("KV-Dust.vst3/Contents/lib");
    ASSERT_TRUE (platform::createSymbolicLink (link, "x86_64-linux/KV-Dust.so"));
    // Written to a file, and streamed into a pipe, where the tool cannot seek back and
    // puts each entry's CRC-32 and sizes in a descriptor after its data instead. The
    // tool refuses to stream a link entry, so the streamed package holds none.
    for (bool streamed : { false, true })
    {
        // The plain pass has to come first, since this one deletes the link from the source folder
        // for good.
        if (streamed)
        {
            ASSERT_TRUE (link.deleteFile());
        }
        auto package = s.temp.file (streamed ? "streamed.zip" : "tool.zip");
        // With -y links are stored as links and not as the files they point to. Running in the
        // source folder makes the entry names start with the bundle's name. For "-" the archive
        // arrives on standard output and is saved to the package file below.
        auto made = runProcess ({ "/usr/bin/zip", "-q", "-r", "-y", streamed ? "-" : package.getFullPathName(), "KV-Dust.vst3" },
                                {}, 30000, source);
        ASSERT_EQ (made.exitCode, 0) << made.err;
        if (streamed)
        {
            // Bit 3 of the flags, value 8, says that the CRC and sizes follow the data. Without
            // this check the streamed pass could succeed on an ordinary archive and prove nothing
            // about descriptors.
            ASSERT_EQ (localHeaderFlags (made.out, "KV-Dust.so") & 8, 8) << "the tool wrote no data descriptor";
            package.replaceWithData (made.out.data(), made.out.size());
        }

        juce::String error;
        ASSERT_TRUE (install::installPackage (package, dust(), error)) << error << (streamed ? " (streamed)" : "");
        auto contents = s.vst3.getChildFile ("KV-Dust.vst3/Contents");
        EXPECT_EQ (modeOf (contents.getChildFile ("x86_64-linux/KV-Dust.so")), 0755);
        EXPECT_EQ (contents.getChildFile ("x86_64-linux/KV-Dust.so").loadFileAsString(), "binary");
        auto placedLink = contents.getChildFile ("lib");
        if (streamed)
        {
            // The first pass placed this link, so its absence shows that the second install
            // replaced the bundle and didn't merge into it. existsAsFile() follows links, so
            // isSymbolicLink() is needed to notice one left dangling.
            EXPECT_FALSE (placedLink.existsAsFile() || platform::isSymbolicLink (placedLink));
        }
        else
        {
            EXPECT_EQ (platform::symbolicLinkTarget (placedLink), "x86_64-linux/KV-Dust.so");
        }
    }
}

// One row of the refusal table: how to produce the package and which message the user must then
// see.
struct BadPackage
{
    // Becomes part of the test's name, so it must be unique in the table and made of letters,
    // digits and underscores.
    const char* label;
    // Puts something at the package's path, or nothing at all for a missing file. It gets the
    // sandbox so that absolute paths in a package can point into it, where the listing would show
    // an escaped file.
    std::function<void (const Sandbox&, const juce::File& package)> make;
    const char* message;
};

/** Each from the package's file and as it streams. */
class InstallPackageRefuses : public ::testing::TestWithParam<std::tuple<BadPackage, bool>>
{
};

// Builds the bad package over an existing bundle, tries to install it, and expects the exact
// message and an unchanged sandbox. The bool of the parameter picks the streamed or the plain
// entry point, and both must give the same result.
TEST_P (InstallPackageRefuses, WithItsMessageAndWritesNothingOutsideTheWorkFolder)
{
    Sandbox s;
    const auto& c = std::get<0> (GetParam());
    auto previous = s.makeBundle ("KV-Dust", "previous");
    // The install lock's file, as any earlier install left it.
    ASSERT_TRUE (install::installLockFile().create().wasOk());
    auto package = s.temp.file ("pkg.zip");
    c.make (s, package);
    // Taken after the package and the lock file exist, so that the two don't count as changes. It
    // covers the whole sandbox, including the VST3 and temporary folders.
    auto before = treeOf (s.temp.folder);

    juce::String error;
    EXPECT_FALSE (std::get<1> (GetParam()) ? install::installPackageStreamed (package, dust(), error)
                                           : install::installPackage (package, dust(), error));
    EXPECT_EQ (error, juce::String (c.message));
    EXPECT_EQ (treeOf (s.temp.folder), before) << "nothing was written or left anywhere";
    // The listing compares paths, so the text is read as well to show that the earlier bundle is
    // still the same one.
    EXPECT_EQ (previous.getChildFile ("Contents/previous").loadFileAsString(), "previous");
}

static void write (const juce::File& package, const ZipBuilder& zip) { zip.writeTo (package); }

// clang-format off
INSTANTIATE_TEST_SUITE_P (Cases, InstallPackageRefuses, ::testing::Combine (::testing::Values (
    BadPackage { "missingFile", [] (auto&, auto&) {}, unpackFailed },
    BadPackage { "zeroLength", [] (auto&, auto& p) { p.create(); }, unpackFailed },
    BadPackage { "notAZip", [] (auto&, auto& p) { p.replaceWithText ("PK but not really"); }, unpackFailed },
    BadPackage { "emptyArchive", [] (auto&, auto& p) { write (p, ZipBuilder()); }, unpackFailed },
    BadPackage { "packageIsAFolder", [] (auto&, auto& p) { p.createDirectory(); }, unpackFailed },
    BadPackage { "noBundle", [] (auto&, auto& p) { write (p, ZipBuilder().file ("README.txt", "x")); }, incomplete },
    BadPackage { "bundleNestedDeeper", [] (auto&, auto& p) {
        // The bundle must sit at the top level of the archive; it isn't searched for in folders
        // below.
        write (p, ZipBuilder().folder ("payload/").file ("payload/KV-Dust.vst3/Contents/new", "x")); }, incomplete },
    BadPackage { "bundleIsAFile", [] (auto&, auto& p) { write (p, ZipBuilder().file ("KV-Dust.vst3", "x")); }, incomplete },
    BadPackage { "otherProductOnly", [] (auto&, auto& p) {
        write (p, ZipBuilder().file ("KV-Glue.vst3/Contents/new", "x")); }, incomplete },
    BadPackage { "wrongCrc", [] (auto&, auto& p) {
        auto zip = goodBundle();
        zip.entries.back().corruptCrc = true;
        write (p, zip); }, unpackFailed },
    BadPackage { "sizeLargerThanData", [] (auto&, auto& p) {
        auto zip = goodBundle();
        // The stored data is three bytes long, so the declared 10 can't be met.
        zip.entries.back().declaredSize = 10;
        write (p, zip); }, unpackFailed },
    BadPackage { "sizeSmallerThanDeflatedData", [] (auto&, auto& p) {
        auto zip = goodBundle();
        zip.entries.back().deflate = true;
        // The opposite mismatch: inflating gives three bytes where one is declared, and unpacking
        // must not stop at the declared size and call it done.
        zip.entries.back().declaredSize = 1;
        write (p, zip); }, unpackFailed },
    BadPackage { "damagedDeflateData", [] (auto&, auto& p) {
        auto zip = goodBundle();
        auto& data = zip.entries.back().data;
        // Random bytes hardly compress, so the deflated data stays near 5000 bytes and offset 2500
        // falls inside it. A repetitive fill would shrink to a few bytes and put the offset beyond
        // the data. The fixed seed makes every run damage the same stream.
        data.setSize (5000);
        juce::Random random (7);
        random.fillBitsRandomly (data.getData(), data.getSize());
        zip.entries.back().deflate = true;
        auto bytes = zip.build();
        // The entry's data starts after the three local headers; flip one byte well inside it.
        static_cast<char*> (bytes.getData())[2500] ^= 0x5a;
        p.replaceWithData (bytes.getData(), bytes.getSize()); }, unpackFailed },
    BadPackage { "truncated", [] (auto&, auto& p) {
        // A zip's index and closing record come last, so cutting the file in half removes at least
        // the record that ends it. The streamed run must notice this too, although it meets the
        // entries before the end.
        auto bytes = goodBundle().build();
        p.replaceWithData (bytes.getData(), bytes.getSize() / 2); }, unpackFailed },
    BadPackage { "zipSlip", [] (auto&, auto& p) {
        // This entry lies outside the bundle, yet it isn't skipped like a stray read-me: a path
        // that climbs out of the package fails the install.
        write (p, goodBundle().file ("../../escaped", "x")); }, unpackFailed },
    BadPackage { "zipSlipInsideBundlePath", [] (auto&, auto& p) {
        // Begins with the bundle's name, so a check of the prefix alone would accept it. The first
        // ".." cancels the bundle folder and the other two climb two levels above the unpack
        // folder.
        write (p, goodBundle().file ("KV-Dust.vst3/../../../escaped", "x")); }, unpackFailed },
    BadPackage { "absolutePath", [] (auto& s, auto& p) {
        write (p, goodBundle().file (s.temp.file ("escaped").getFullPathName(), "x")); }, unpackFailed },
    BadPackage { "linkToAbsoluteTarget", [] (auto& s, auto& p) {
        write (p, goodBundle().link ("KV-Dust.vst3/Contents/abs", s.temp.file ("outside").getFullPathName())); }, unpackFailed },
    BadPackage { "linkEscapingTheBundle", [] (auto&, auto& p) {
        // Seen from Contents, the first ".." is the bundle and the second the folder around it, so
        // the link would reach a neighbouring bundle.
        write (p, goodBundle().link ("KV-Dust.vst3/Contents/up", "../../KV-Glue.vst3")); }, unpackFailed },
    BadPackage { "linkEscapingThroughAnotherLink", [] (auto&, auto& p) {
        // Lexically "self/../x" stays in Contents; followed, "self" is Contents' parent.
        write (p, goodBundle().link ("KV-Dust.vst3/self", ".").link ("KV-Dust.vst3/Contents/x", "../self/../../outside")); }, unpackFailed },
    BadPackage { "linkMadeEscapingByALaterLink", [] (auto&, auto& p) {
        // Taken as text, "hop/.." is just Contents, and when this link is read "hop" doesn't exist
        // yet. Once "hop" points to the folder holding the bundle, "a" leads one level above that.
        // Links therefore can't be judged one by one in the order they arrive.
        write (p, goodBundle().link ("KV-Dust.vst3/Contents/a", "hop/..").link ("KV-Dust.vst3/Contents/hop", "../..")); }, unpackFailed },
    BadPackage { "bundleItselfALink", [] (auto&, auto& p) {
        // The bundle's name is present here, so this counts as a refused entry and not as an
        // incomplete package.
        write (p, ZipBuilder().folder ("real/").file ("real/new", "x").link ("KV-Dust.vst3", "real")); }, unpackFailed },
    BadPackage { "entryWrittenThroughALink", [] (auto&, auto& p) {
        // The link's target stays within the bundle, at KV-Dust.vst3/Other. What is refused is the
        // next entry, whose path uses the link as a folder.
        write (p, goodBundle().link ("KV-Dust.vst3/Contents/dir", "../Other").file ("KV-Dust.vst3/Contents/dir/f", "x")); }, unpackFailed },
    BadPackage { "emptyLinkTarget", [] (auto&, auto& p) { write (p, goodBundle().link ("KV-Dust.vst3/Contents/empty", "")); }, unpackFailed },
    BadPackage { "entryFlaggedEncrypted", [] (auto&, auto& p) {
        auto zip = goodBundle();
        // Just the flag is set; the data itself stays plain. The flag alone is enough for a
        // refusal.
        zip.entries.back().encryptedFlag = true;
        write (p, zip); }, unpackFailed },
    BadPackage { "packageIsAFifo", [] (auto&, auto& p) { ::mkfifo (p.getFullPathName().toRawUTF8(), 0600); }, unpackFailed },
    BadPackage { "packageIsADevice", [] (auto&, auto& p) { platform::createSymbolicLink (p, "/dev/zero"); }, unpackFailed }),
    ::testing::Bool()),
    [] (const auto& param) { return std::string (std::get<0> (param.param).label) + (std::get<1> (param.param) ? "Streamed" : "FromFile"); });
// clang-format on

TEST (InstallPackage, UnpacksIntoAFolderOfItsOwnWhateverTheTemporaryFolderHolds)
{
    Sandbox s;
    // Someone else's link and folder at names an earlier version used: neither is
    // followed, emptied or needed.
    auto decoy = s.temp.file ("decoy");
    decoy.getChildFile ("precious").create();
    ASSERT_TRUE (platform::createSymbolicLink (s.tmp.getChildFile ("OSKEL-Ruzaviz-kv-dust"), decoy.getFullPathName()));
    s.tmp.getChildFile ("OSKEL-Ruzaviz-kv-glue/theirs").create();
    // Recorded after both decoys are in place, so the comparison below asks that they survive and
    // that the install's own work folder is gone.
    auto before = treeOf (s.temp.folder.getChildFile ("tmp"));

    juce::String error;
    ASSERT_TRUE (install::installPackage (goodBundle().writeTo (s.temp.file ("pkg.zip")), dust(), error)) << error;
    EXPECT_EQ (treeOf (s.vst3), juce::StringArray ({ "KV-Dust.vst3", "KV-Dust.vst3/Contents", "KV-Dust.vst3/Contents/new" }));
    EXPECT_EQ (treeOf (s.tmp), before);
    // The link in the temporary folder points here, so a cleanup that followed it would have
    // emptied this folder.
    EXPECT_EQ (treeOf (decoy), juce::StringArray ({ "precious" }));
}

TEST (InstallPackage, ReportsABundleThatCannotBeDeleted)
{
    Sandbox s;
    auto bundle = s.makeBundle ("KV-Dust", "held");
    // A second file in the same bundle, which nothing holds. The test makes no claim about it
    // after the failed install, just that the held file remains and nothing new is mixed in.
    s.makeBundle ("KV-Dust", "loose");
    auto package = goodBundle().writeTo (s.temp.file ("pkg.zip"));

    juce::String error;
    {
        // The block ends the hold: when this object is destroyed the file can be deleted again,
        // which the second install below relies on.
        Unremovable held (bundle.getChildFile ("Contents/held"));
        if (! held.active)
            GTEST_SKIP() << held.reason;
        EXPECT_FALSE (install::installPackage (package, dust(), error));
        // On Linux a host holding a bundle never keeps it from going: what does is said.
        const auto heldFile = bundle.getChildFile ("Contents/held");
        // Deleting a file takes write access to its folder, so for an ordinary user the folder is
        // what stands in the way and is named. Root isn't stopped by that, so there the file
        // itself is made immutable and the message names the file.
        EXPECT_EQ (error, "Close your DAW and try again (KV-Dust is in use). "
                              + (runningAsRoot() ? heldFile.getFullPathName() + " is marked as unchangeable (immutable), so nobody can delete it."
                                                 : heldFile.getParentDirectory().getFullPathName() + " is read-only for you."));
        EXPECT_TRUE (bundle.getChildFile ("Contents/held").exists());
        EXPECT_FALSE (bundle.getChildFile ("Contents/new").exists());
        EXPECT_TRUE (nothingLeftIn (s.tmp));
    }

    // Once the host lets go, installing again replaces what was left.
    error = {};
    EXPECT_TRUE (install::installPackage (package, dust(), error)) << error;
    EXPECT_EQ (treeOf (bundle), juce::StringArray ({ "Contents", "Contents/new" }));
}

TEST (InstallPackage, ReportsAVst3FolderThatCannotBeWritten)
{
    Sandbox s;
    s.vst3.createDirectory();
    auto package = goodBundle().writeTo (s.temp.file ("pkg.zip"));
    // The folder has to exist before it can be closed. Being declared after the sandbox, this
    // object is destroyed first, so the folder is open again by the time the sandbox goes.
    Unremovable closed (s.vst3);
    if (! closed.active)
        GTEST_SKIP() << closed.reason;

    juce::String error;
    EXPECT_FALSE (install::installPackage (package, dust(), error));
    EXPECT_EQ (error, "Couldn't copy into the VST3 folder. Check that you may write to " + s.vst3.getFullPathName() + ".");
    EXPECT_TRUE (nothingLeftIn (s.tmp));
}

TEST (CopyBundle, CopiesLinksAsLinksAndKeepsModes)
{
    TempFolder t;
    auto source = t.file ("src/KV-Dust.vst3");
    source.getChildFile ("Contents/Resources/data").create();
    auto tool = source.getChildFile ("Contents/tool");
    tool.replaceWithText ("#!/bin/sh\n");
    ::chmod (tool.getFullPathName().toRawUTF8(), 0755);
    t.file ("secret").replaceWithText ("outside");
    ASSERT_TRUE (platform::createSymbolicLink (source.getChildFile ("Contents/current"), "Resources"));
    // A link to nothing must be copied too, so the copy can't depend on the target being there.
    ASSERT_TRUE (platform::createSymbolicLink (source.getChildFile ("Contents/dangling"), "missing"));
    // Covers two things at once: names starting with a dot are copied, and an absolute link to a
    // file outside the bundle is kept as a link. Packages may not contain such a link, but
    // copyBundle itself doesn't turn it down.
    ASSERT_TRUE (platform::createSymbolicLink (source.getChildFile (".hidden"), t.file ("secret").getFullPathName()));

    auto target = t.file ("dst/KV-Dust.vst3");
    ASSERT_TRUE (install::copyBundle (source, target));
    EXPECT_EQ (treeOf (target), treeOf (source));
    EXPECT_EQ (platform::symbolicLinkTarget (target.getChildFile ("Contents/current")), "Resources");
    EXPECT_EQ (platform::symbolicLinkTarget (target.getChildFile ("Contents/dangling")), "missing");
    EXPECT_TRUE (platform::isSymbolicLink (target.getChildFile (".hidden"))) << "a link is never copied as what it points to";
    EXPECT_EQ (modeOf (target.getChildFile ("Contents/tool")), 0755);
}

TEST (InstallPackage, FallsBackToCopyingAcrossVolumes)
{
    Sandbox s;
    const juce::File shm ("/dev/shm");
    struct stat a, b;
    // A rename can't cross file systems, and different device numbers are what show that there are
    // two. On a single one the install could simply rename, and the copying path would go
    // untested.
    if (::stat (shm.getFullPathName().toRawUTF8(), &a) != 0 || ::stat (s.temp.folder.getFullPathName().toRawUTF8(), &b) != 0
        || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system (/dev/shm) to put the temporary folder on";

    TempFolder otherVolume;
    // The process id keeps test runs that happen at the same time from sharing a folder on this
    // common volume.
    auto tmpOnShm = shm.getNonexistentChildFile ("ruzaviz-test-tmp-" + juce::String ((int) getpid()) + "-", "", false);
    ASSERT_TRUE (tmpOnShm.createDirectory().wasOk());
    // Set after the sandbox, so it overrides the temporary folder for the rest of this test.
    ScopedEnv tmp ("TMPDIR", tmpOnShm.getFullPathName().toRawUTF8());

    auto zip = goodBundle();
    zip.file ("KV-Dust.vst3/Contents/run", "x", 0755).link ("KV-Dust.vst3/Contents/alias", "run");
    juce::String error;
    // EXPECT and not ASSERT, so that a failure still reaches the deletion at the end. The folder
    // lies outside the sandbox, and this test has to remove it itself.
    EXPECT_TRUE (install::installPackage (zip.writeTo (s.temp.file ("pkg.zip")), dust(), error)) << error;
    auto contents = s.vst3.getChildFile ("KV-Dust.vst3/Contents");
    EXPECT_EQ (modeOf (contents.getChildFile ("run")), 0755);
    EXPECT_EQ (platform::symbolicLinkTarget (contents.getChildFile ("alias")), "run");
    EXPECT_EQ (treeOf (tmpOnShm).size(), 0);
    tmpOnShm.deleteRecursively();
}

TEST (InstallPackage, NeverTurnsAnUnknownVst3FolderIntoTheRoot)
{
    Sandbox s;
    ScopedEnv noOverride ("OSKEL_VST3_DIR", nullptr), noHome ("HOME", nullptr);
    // An empty File is how an unknown folder shows. A bundle name joined to an empty path would
    // start at the root, which is why the checks below look there.
    ASSERT_EQ (products::bundleFile (dust()), juce::File());

    juce::String error;
    EXPECT_FALSE (install::installPackage (goodBundle().writeTo (s.temp.file ("pkg.zip")), dust(), error));
    EXPECT_EQ (error, "Couldn't copy into the VST3 folder: no home folder is set.");
    EXPECT_EQ (products::installedVersion ("kv-dust"), "");
    const juce::File atRoot ("/KV-Dust.vst3");
    EXPECT_FALSE (atRoot.exists());
    // Tidies up if the check above failed, but just when the folder holds the file from this
    // package, so an unrelated folder of that name is left alone.
    if (atRoot.getChildFile ("Contents/new").existsAsFile())
        atRoot.deleteRecursively();
}

TEST (InstallPackage, WaitsForTheInstallLockAndGivesUpWithAClearMessage)
{
    Sandbox s;
    auto old = s.makeBundle ("KV-Dust", "old");
    auto package = goodBundle().writeTo (s.temp.file ("pkg.zip"));
    const juce::String busy ("Another install or removal in the VST3 folder is still running. Try again when it has finished.");

    {
        platform::FileLock other;
        // The holder lives in the same process as the install under test, so the lock has to shut
        // out a second FileLock there and not just other processes.
        ASSERT_TRUE (other.acquire (install::installLockFile(), 1000));
        EXPECT_EQ (install::installLockFile(), s.registry.getSiblingFile ("installed.json.lock"));

        juce::String error;
        // The 300 limits how long the install waits for the lock, so the test sees it give up. The
        // removal below takes the same lock and must answer with the same message.
        EXPECT_FALSE (install::installPackage (package, dust(), error, {}, 300));
        EXPECT_EQ (error, busy);
        error = {};
        EXPECT_FALSE (install::removePlugin (dust(), error, 300));
        EXPECT_EQ (error, busy);
        // Each file is listed as its path, a space and its text, so "Contents/old old" is the file
        // "old" containing "old": neither call touched the bundle.
        EXPECT_EQ (treeWithContentsOf (old), juce::StringArray ({ "Contents", "Contents/old old" }));
        EXPECT_TRUE (nothingLeftIn (s.tmp));
    }

    // Released, the next install goes ahead, and what runs under the lock sees the new bundle.
    juce::String error;
    // Set by the callback while the install still holds the lock. It proves the order: the new
    // bundle is in its place before the callback runs.
    bool sawNewBundle = false;
    EXPECT_TRUE (install::installPackage (package, dust(), error, [&] (juce::String&)
                                          { return sawNewBundle = old.getChildFile ("Contents/new").existsAsFile(); }));
    EXPECT_TRUE (sawNewBundle);
}

TEST (InstallPackage, ClearsWhatAKilledPlacementLeft)
{
    Sandbox s;
    // Killed after the old bundle went aside, before the new one came in: the old one
    // goes back. Killed with the new bundle in place: the old one in staging goes.
    auto aside = s.vst3.getChildFile (".OSKEL-Ruzaviz-staging-a1b2c3");
    // No KV-Glue.vst3 stands in the VST3 folder, so this ".old" copy is the user's one whole
    // bundle and must be put back. The half-written one beside it is thrown away.
    aside.getChildFile ("KV-Glue.vst3.old/Contents/glue").create();
    aside.getChildFile ("KV-Glue.vst3/Contents/half").create();
    auto done = s.vst3.getChildFile (".OSKEL-Ruzaviz-staging-d4e5f6");
    // Here a bundle of that name is in place, made two lines down, so the old copy is surplus and
    // goes with its staging folder.
    done.getChildFile ("KV-Tamer.vst3.old/Contents/previous").create();
    s.makeBundle ("KV-Tamer", "current");
    ASSERT_TRUE (platform::setPermissionBits (aside, 0700) && platform::setPermissionBits (done, 0700));
    // A killed run's mark is free (an earlier version left none).
    done.getChildFile ("in-use").create();
    // A live run's, its bundle staged while its package downloads: it holds its mark.
    auto live = s.vst3.getChildFile (".OSKEL-Ruzaviz-staging-L1ving");
    live.getChildFile ("KV-Dust.vst3.new/Contents/part").create();
    ASSERT_TRUE (platform::setPermissionBits (live, 0700));
    platform::FileLock held;
    // Held until the test ends. The lock and not the file's existence marks a run as alive: the
    // folder above has the same file, unlocked, and is cleared.
    ASSERT_TRUE (held.acquire (live.getChildFile ("in-use"), 0));
    // Not a folder a placement made: left alone.
    s.vst3.getChildFile (".OSKEL-Ruzaviz-staging-linked").getSiblingFile ("elsewhere").createDirectory();
    ASSERT_TRUE (platform::createSymbolicLink (s.vst3.getChildFile (".OSKEL-Ruzaviz-staging-linked"), "elsewhere"));

    juce::String error;
    // Installs a different product from the two left half done, so recovery covers the whole VST3
    // folder and not just the bundle being installed.
    ASSERT_TRUE (install::installPackage (goodBundle().writeTo (s.temp.file ("pkg.zip")), dust(), error)) << error;
    EXPECT_EQ (treeOf (s.vst3), juce::StringArray ({ ".OSKEL-Ruzaviz-staging-L1ving", ".OSKEL-Ruzaviz-staging-L1ving/KV-Dust.vst3.new",
                                                     ".OSKEL-Ruzaviz-staging-L1ving/KV-Dust.vst3.new/Contents",
                                                     ".OSKEL-Ruzaviz-staging-L1ving/KV-Dust.vst3.new/Contents/part",
                                                     ".OSKEL-Ruzaviz-staging-L1ving/in-use", ".OSKEL-Ruzaviz-staging-linked",
                                                     "KV-Dust.vst3", "KV-Dust.vst3/Contents",
                                                     "KV-Dust.vst3/Contents/new", "KV-Glue.vst3", "KV-Glue.vst3/Contents",
                                                     "KV-Glue.vst3/Contents/glue", "KV-Tamer.vst3", "KV-Tamer.vst3/Contents",
                                                     "KV-Tamer.vst3/Contents/current", "elsewhere" }));
}

TEST (InstallPackage, ClearsTheWorkFoldersOfKilledRunsAndNoOtherOnes)
{
    Sandbox s;
    // As a killed run leaves its folder: the lock file is there, and free.
    auto killed = s.tmp.getChildFile ("OSKEL-Ruzaviz-K1lled");
    killed.getChildFile ("package/KV-Dust.vst3/Contents/half").create();
    killed.getChildFile ("in-use").create();
    // A live run's: it holds its lock.
    auto live = s.tmp.getChildFile ("OSKEL-Ruzaviz-L1ving");
    live.getChildFile ("package/KV-Glue.vst3/Contents/part").create();
    platform::FileLock held;
    // The same sign of life as in the VST3 folder: a held lock keeps this folder, while the one
    // above, with a free lock, is deleted.
    ASSERT_TRUE (held.acquire (live.getChildFile ("in-use"), 0));
    // No lock file: an earlier version's folder, or one whose run has only just made it.
    s.tmp.getChildFile ("OSKEL-Ruzaviz-kv-glue/theirs").create();
    // A link at such a name, to a folder with a free lock file: not followed.
    auto decoy = s.temp.file ("decoy");
    decoy.getChildFile ("in-use").create();
    decoy.getChildFile ("precious").create();
    ASSERT_TRUE (platform::createSymbolicLink (s.tmp.getChildFile ("OSKEL-Ruzaviz-L1nked"), decoy.getFullPathName()));
    // Another user's, free lock and all: not ours to delete.
    auto foreign = s.tmp.getChildFile ("OSKEL-Ruzaviz-F0reign");
    foreign.getChildFile ("in-use").create();
    // Giving a folder away takes root. Just the folder changes owner, not the file in it, so it is
    // the folder's owner that decides.
    const bool canGiveAway = ::geteuid() == 0 && ::chown (foreign.getFullPathName().toRawUTF8(), 65534, 65534) == 0;
    // Without the change of owner this would be one more folder of our own with a free lock, so
    // the case is left out.
    if (! canGiveAway)
        foreign.deleteRecursively();

    juce::String error;
    ASSERT_TRUE (install::installPackage (goodBundle().writeTo (s.temp.file ("pkg.zip")), dust(), error)) << error;
    juce::StringArray expected ({ "OSKEL-Ruzaviz-L1ving", "OSKEL-Ruzaviz-L1ving/in-use", "OSKEL-Ruzaviz-L1ving/package",
                                  "OSKEL-Ruzaviz-L1ving/package/KV-Glue.vst3", "OSKEL-Ruzaviz-L1ving/package/KV-Glue.vst3/Contents",
                                  "OSKEL-Ruzaviz-L1ving/package/KV-Glue.vst3/Contents/part", "OSKEL-Ruzaviz-L1nked",
                                  "OSKEL-Ruzaviz-kv-glue", "OSKEL-Ruzaviz-kv-glue/theirs" });
    if (canGiveAway)
        expected.addArray ({ "OSKEL-Ruzaviz-F0reign", "OSKEL-Ruzaviz-F0reign/in-use" });
    // The optional entries are added at the end, so both lists are sorted the same way before they
    // are compared. The killed run's folder is missing from the expected names on purpose.
    expected.sort (false);
    auto left = treeOf (s.tmp);
    left.sort (false);
    EXPECT_EQ (left, expected);
    EXPECT_EQ (treeOf (decoy), juce::StringArray ({ "in-use", "precious" }));
    EXPECT_EQ (treeOf (s.vst3), juce::StringArray ({ "KV-Dust.vst3", "KV-Dust.vst3/Contents", "KV-Dust.vst3/Contents/new" }));
}

TEST (InstallPackage, KeepsTheBytesOfEveryNameAndBothOfAPairThatDiffersInItsUnicodeForm)
{
    Sandbox s;
    // Both look the same on screen, but one has a plain "e" followed by a combining accent and the
    // other a single accented letter. Their bytes differ, so they are two files, and normalising
    // names would make one overwrite the other.
    const auto nfd = juce::String::fromUTF8 ("cafe\xcc\x81.txt"), nfc = juce::String::fromUTF8 ("caf\xc3\xa9.txt");
    // The pair that differs in case does the same for code that ignores case: both files must
    // arrive.
    const juce::StringArray names { nfd, nfc, "Read.txt", "read.txt", juce::String::fromUTF8 ("\xe1\x84\x92\xe1\x85\xa1\xe1\x86\xab") };

    // The same files packed three ways: our own writer (names flagged as UTF-8), the
    // zip tool from files on disk, and Python's zipfile.
    auto source = s.temp.file ("src/KV-Dust.vst3/Contents");
    ASSERT_TRUE (source.createDirectory().wasOk());
    // Each file's text repeats its own name, so two files swapped or overwritten during an install
    // show up even when the list of names is right.
    for (auto& name : names)
        source.getChildFile (name).replaceWithText ("is " + name);
    ZipBuilder zip;
    zip.folder ("KV-Dust.vst3/").folder ("KV-Dust.vst3/Contents/");
    for (auto& name : names)
        zip.file ("KV-Dust.vst3/Contents/" + name, "is " + name);
    auto ours = zip.writeTo (s.temp.file ("ours.zip"));
    auto tool = s.temp.file ("tool.zip");
    auto zipped = runProcess ({ "/usr/bin/zip", "-q", "-r", tool.getFullPathName(), "KV-Dust.vst3" }, {}, 30000, s.temp.file ("src"));
    ASSERT_EQ (zipped.exitCode, 0) << zipped.err;
    auto python = s.temp.file ("python.zip");
    // Writes just the files, without entries for the folders above them, so the installer has to
    // create KV-Dust.vst3/Contents by itself.
    auto made = runProcess ({ "/usr/bin/python3", "-c",
                              "import os, sys, zipfile\n"
                              "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                              "    for n in sorted(os.listdir(sys.argv[2])):\n"
                              "        z.write(os.path.join(sys.argv[2], n), 'KV-Dust.vst3/Contents/' + n)\n",
                              python.getFullPathName(), source.getFullPathName() });
    ASSERT_EQ (made.exitCode, 0) << made.err;

    // The packages are installed one over the other. Each replaces the bundle before it, and the
    // checks run after every install.
    for (auto& package : { ours, tool, python })
    {
        SCOPED_TRACE (package.getFileName());
        juce::String error;
        ASSERT_TRUE (install::installPackage (package, dust(), error)) << error;
        auto contents = s.vst3.getChildFile ("KV-Dust.vst3/Contents");
        juce::StringArray placed;
        for (auto& f : contents.findChildFiles (juce::File::findFiles, false, "*"))
        {
            placed.add (f.getFileName());
            // Compares with the name as read back from disk, so the bytes of name and text must
            // agree exactly.
            EXPECT_EQ (f.loadFileAsString(), "is " + f.getFileName());
        }
        placed.sort (false);
        auto expected = names;
        expected.sort (false);
        EXPECT_EQ (placed, expected);
    }
}
