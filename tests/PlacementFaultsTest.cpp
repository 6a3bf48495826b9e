/*
 * Puts package installs and registry writes through real faults (small disks filled up, a folder
 * that refuses changes, malformed registry bytes) and checks both the error text and that nothing
 * already on disk was lost. Each placement row first breaks the sandbox, then the test takes
 * digests and raw bytes, runs the install and compares the two states. So a fault has to be
 * complete before the first snapshot, and the objects that hold it have to live until the last
 * comparison. Two more tests take the full VST3 disk through the command line and the install
 * worker, and the registry tests call the recording function with no install around it.
 */
#include <gtest/gtest.h>

#include "digest/FileDigest.h"
#include "install/Installer.h"
#include "install/PackagePlacement.h"
#include "install/StreamedUnpack.h"
#include "products/InstalledRegistry.h"
#include "support/Sandbox.h"
#include "support/SmallDisk.h"
#include "support/TestSupport.h"
#include "support/Unremovable.h"
#include "support/ZipBuilder.h"
#include "text/JsonText.h"
#include "tools/dev-service/DevService.h"

#include <functional>
#include <sys/mount.h>

using namespace testsupport;

// The disk and the folders failing under a placement: every row ends in its message,
// with the old bundle, the registry's bytes and the folders' listings as they were.
namespace
{
// The tests also spell this product out as "kv-dust" and "KV-Dust", so they depend on it being the
// first row of the table.
const products::Product& dust() { return products::productTable()[0]; }

// Holds an older version of the product being installed and the version of another one, so an
// early write of 2.0.0 and a lost entry both change the bytes.
const juce::String previousRegistry = "{\"kv-dust\": \"1.0.0\", \"kv-glue\": \"2.0.0\"}";

using testsupport::SmallDisk;

/** Fills the disk holding `folder` until at most `leaveBytes` are free. */
void fillUp (const juce::File& folder, juce::int64 leaveBytes)
{
    // With a buffer size of 0 each 4096-byte block goes to the file at once instead of waiting in
    // the stream, so the free space read by the loop counts it. The filler file stays behind after
    // the return, which is why callers fill up before they take a snapshot.
    juce::FileOutputStream out (folder.getNonexistentChildFile (".filler", ""), 0);
    juce::HeapBlock<char> zeros (4096, true);
    // Given 16 << 10, the loop stops once 16384 bytes or fewer are free, which is four blocks.
    // Given 0, it goes on until no space is reported or a write fails.
    while (folder.getBytesFreeOnVolume() > leaveBytes && out.write (zeros.get(), 4096))
    {
    }
}

/** Every path below a folder with the digest of each file: what "as it was" means. */
juce::StringArray digestTree (const juce::File& folder)
{
    juce::StringArray lines;
    for (auto& path : treeOf (folder))
    {
        auto f = folder.getChildFile (path);
        // A file becomes "path digest" and a folder its bare path, so changed content shows up
        // even where names and sizes stay the same.
        lines.add (path + (f.existsAsFile() ? " " + digest::sha256OfFile (f) : juce::String()));
    }
    return lines;
}

/** The registry's folder as a person sees it; the install lock comes with the first install. */
juce::StringArray listingBesideTheRegistry (const Sandbox& s)
{
    auto names = treeOf (s.registry.getParentDirectory());
    names.removeString ("installed.json.lock");
    return names;
}

/** A package whose module is `moduleBytes` of data that does not compress. */
juce::File packageWithModule (const Sandbox& s, int moduleBytes)
{
    ZipBuilder zip;
    zip.folder ("KV-Dust.vst3/").folder ("KV-Dust.vst3/Contents/").folder ("KV-Dust.vst3/Contents/x86_64-linux/");
    ZipBuilder::Entry module;
    module.name = "KV-Dust.vst3/Contents/x86_64-linux/KV-Dust.so";
    module.data.setSize ((size_t) moduleBytes);
    // Seeded with the size, so packages of one size carry the same module bytes on every run.
    // Random bits keep the zip from shrinking: 8 << 20 stays about 8 MiB in the package as well as
    // on disk.
    juce::Random random (moduleBytes);
    random.fillBitsRandomly (module.data.getData(), module.data.getSize());
    // Octal mode of a regular file with rwxr-xr-x permissions.
    module.posixMode = 0100755;
    zip.add (std::move (module));
    // The old bundle has Contents/old and no such file, so a new bundle left in place by a failed
    // install shows in the listing.
    zip.file ("KV-Dust.vst3/Contents/Resources/new", "new");
    return zip.writeTo (s.temp.file ("pkg.zip"));
}

/** A place on another file system than the sandbox, for the temporary folder, so the
    bundle is copied rather than renamed into the VST3 folder. */
struct OtherTemporaryFolder
{
    explicit OtherTemporaryFolder (const Sandbox& s) : disk (s.temp.file ("other-tmp"), "64m"), tmp ("TMPDIR", disk.folder.getFullPathName().toRawUTF8()) {}
    // Has to stay declared before tmp: members are initialised in this order and tmp takes its
    // path from disk.folder. Destruction runs the other way, so the variable's guard goes before
    // the disk does.
    SmallDisk disk;
    ScopedEnv tmp;
};

// One way to break the sandbox and the message it must lead to. The test body calls make once the
// package is written and before it records the state to compare with.
struct Fault
{
    const char* name;
    /** Breaks the world; returns an empty text, or why the row cannot run here. */
    std::function<juce::String (const Sandbox&, std::vector<std::shared_ptr<void>>& keep)> make;
    /** The message, or its start when it goes on with a path. */
    juce::String message;
    // 8388608 bytes: an empty 12 MB disk can take it, one with 4 MiB left cannot. Rows whose fault
    // has nothing to do with the bundle's size pass 1000 instead.
    int moduleBytes = 8 << 20;
    /** Unpacked as it streams, the bundle goes straight to the VST3 folder: a full
        temporary folder does not stop it. */
    bool streamedInstalls = false;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of a dump
// of its bytes, so it has to stay in the namespace of Fault.
void PrintTo (const Fault& f, std::ostream* os) { *os << f.name; }

// Compares the file as stored: a byte order mark, a NUL or a broken sequence is not lost to text
// decoding.
std::string bytesOf (const juce::File& f)
{
    juce::MemoryBlock data;
    f.loadFileAsData (data);
    return std::string (static_cast<const char*> (data.getData()), data.getSize());
}

// Takes the length from the array type rather than from the first NUL, so NULs inside a literal
// survive and only the terminator is dropped. "[1,2]" has n = 6 and gives 5 bytes; a literal
// ending in an explicit \0 keeps that one.
template <size_t n>
std::string bytes (const char (&text)[n])
{
    return std::string (text, n - 1);
}

// The bool in the parameter picks the streamed install over the one that unpacks from the file.
class PlacementFault : public ::testing::TestWithParam<std::tuple<Fault, bool>>
{
};

// Ownership goes to keep, and the returned reference is good for as long as keep is. The
// shared_ptr<void> still runs T's own destructor, and a growing vector moves only the pointers,
// not the objects they point to.
template <typename T, typename... Args>
T& keepAlive (std::vector<std::shared_ptr<void>>& keep, Args&&... args)
{
    auto p = std::make_shared<T> (std::forward<Args> (args)...);
    keep.push_back (p);
    return *p;
}
/** The VST3 folder on a 12 MB disk of its own with `leaveBytes` free, the temporary
    folder elsewhere: the bundle is copied, and the copy meets the full disk. */
std::function<juce::String (const Sandbox&, std::vector<std::shared_ptr<void>>&)> vst3DiskLeaving (juce::int64 leaveBytes)
{
    // Captures leaveBytes by value because the lambda runs inside the test, long after this
    // function has returned.
    return [leaveBytes] (const Sandbox& s, std::vector<std::shared_ptr<void>>& keep)
    {
        // The order matters. Mounting comes first, since a mount over the folder would hide a
        // bundle already in it; filling comes last, since the old bundle needs room on the same
        // disk.
        auto& disk = keepAlive<SmallDisk> (keep, s.vst3, "12m");
        if (! disk.mounted)
            return juce::String ("no tmpfs can be mounted here");
        keepAlive<OtherTemporaryFolder> (keep, s);
        s.makeBundle ("KV-Dust");
        s.registry.replaceWithText (previousRegistry);
        fillUp (s.vst3, leaveBytes);
        return juce::String();
    };
}
} // namespace

TEST_P (PlacementFault, EndsInItsMessageAndLosesNothing)
{
    const auto& fault = std::get<0> (GetParam());
    const bool streamed = std::get<1> (GetParam());
    Sandbox s;
    auto package = packageWithModule (s, fault.moduleBytes);
    // Declared after the sandbox and so destroyed before it: the disks and closed folders are
    // released while the sandbox still exists.
    std::vector<std::shared_ptr<void>> keep;
    auto why = fault.make (s, keep);
    if (why.isNotEmpty())
        GTEST_SKIP() << why;

    // Taken after the fault is made, so filler files and mounted folders belong to the state that
    // must come back.
    const auto bundleBefore = digestTree (s.vst3);
    const auto registryBefore = bytesOf (s.registry);
    const auto folderBefore = listingBesideTheRegistry (s);
    // Makes sure there is an old bundle to lose. Without it the comparison below would also hold
    // for an empty folder.
    ASSERT_TRUE (bundleBefore.contains ("KV-Dust.vst3/Contents/old " + digest::sha256OfFile (s.vst3.getChildFile ("KV-Dust.vst3/Contents/old"))));

    // As the install worker calls it: the version is recorded while the bundle is placed.
    juce::String error;
    auto record = [] (juce::String& notRecorded)
    { return products::recordInstalledVersion ("kv-dust", "2.0.0", notRecorded); };
    const bool ok = streamed ? install::installPackageStreamed (package, dust(), error, record)
                             : install::installPackage (package, dust(), error, record);
    // Stands before the early return so that a successful streamed install is held to an empty
    // temporary folder too.
    EXPECT_TRUE (treeOf (s.tmp).isEmpty()) << treeOf (s.tmp).joinIntoString (", ");
    if (streamed && fault.streamedInstalls)
    {
        // The bundle and the registry are meant to change here, so the comparisons with the old
        // state do not apply.
        EXPECT_TRUE (ok) << error;
        return;
    }
    EXPECT_FALSE (ok);
    EXPECT_TRUE (error.startsWith (fault.message)) << error;
    EXPECT_EQ (digestTree (s.vst3), bundleBefore) << "the old bundle, byte for byte";
    EXPECT_EQ (bytesOf (s.registry), registryBefore);
    EXPECT_EQ (listingBesideTheRegistry (s), folderBefore);
    EXPECT_TRUE (treeOf (s.tmp).isEmpty()) << treeOf (s.tmp).joinIntoString (", ");
}

// Six faults, each run streamed and from a file, give twelve tests with names such as
// FullVst3DiskStreamed and FullVst3DiskFromFile. The Cases prefix keeps them in a suite apart from
// the plain PlacementFault tests below.
INSTANTIATE_TEST_SUITE_P (
    Cases, PlacementFault,
    ::testing::Combine (::testing::Values (
                            // The VST3 folder on a disk of its own with a few KiB left.
                            Fault { "FullVst3Disk", vst3DiskLeaving (16 << 10),
                                    "Not enough free space in the VST3 folder. Free up some space on its disk and try again." },
                            // The same with 4 MiB left: the copy is cut half-way through the module.
                            Fault { "Vst3DiskFullHalfWay", vst3DiskLeaving (4 << 20),
                                    "Not enough free space in the VST3 folder. Free up some space on its disk and try again." },
                            Fault { "FullTemporaryFolder", [] (const Sandbox& s, std::vector<std::shared_ptr<void>>& keep)
                                    {
                                        // 1 MiB cannot hold the 8 MiB module, so the install that
                                        // unpacks here first must fail. The streamed one must
                                        // succeed, which the row's final true says.
                                        auto& disk = keepAlive<SmallDisk> (keep, s.tmp, "1m");
                                        if (! disk.mounted)
                                            return juce::String ("no tmpfs can be mounted here");
                                        s.makeBundle ("KV-Dust");
                                        s.registry.replaceWithText (previousRegistry);
                                        return juce::String();
                                    },
                                    "Not enough free space in the temporary folder. Free up some space on its disk and try again.", 8 << 20, true },
                            Fault { "ReadOnlyVst3Folder", [] (const Sandbox& s, std::vector<std::shared_ptr<void>>& keep)
                                    {
                                        s.makeBundle ("KV-Dust");
                                        s.registry.replaceWithText (previousRegistry);
                                        // Closed only after the bundle is in place, because
                                        // makeBundle has to write into this folder. If the folder
                                        // can't be closed, the reason given becomes the skip
                                        // message.
                                        auto& closed = keepAlive<Unremovable> (keep, s.vst3);
                                        return closed.active ? juce::String() : closed.reason;
                                    },
                                    "Couldn't copy into the VST3 folder. Check that you may write to ", 1000 },
                            // The registry's folder on a full disk of its own, the VST3 folder on another one
                            // inside it: the bundle goes in, the version cannot be written, the old bundle
                            // goes back.
                            Fault { "FullRegistryFolder", [] (const Sandbox& s, std::vector<std::shared_ptr<void>>& keep)
                                    {
                                        const auto registryFolder = s.registry.getParentDirectory();
                                        // The outer disk is mounted first, since the VST3 folder
                                        // lies inside the registry's folder and a later outer
                                        // mount would cover the inner one.
                                        auto& outer = keepAlive<SmallDisk> (keep, registryFolder, "1m");
                                        if (! outer.mounted)
                                            return juce::String ("no tmpfs can be mounted here");
                                        s.registry.replaceWithText (previousRegistry);
                                        auto& inner = keepAlive<SmallDisk> (keep, s.vst3, "16m");
                                        if (! inner.mounted)
                                            return juce::String ("no tmpfs can be mounted here");
                                        s.makeBundle ("KV-Dust");
                                        // Fills the outer disk only: the VST3 folder is a file
                                        // system of its own by now and keeps its room for the new
                                        // bundle. The registry is already written, as it would not
                                        // fit afterwards.
                                        fillUp (registryFolder, 0);
                                        return juce::String();
                                    },
                                    "Not enough free space to record the installed version in ", 1000 },
                            Fault { "RegistryWithAByteOrderMark", [] (const Sandbox& s, std::vector<std::shared_ptr<void>>&)
                                    {
                                        s.makeBundle ("KV-Dust");
                                        const auto text = "\xEF\xBB\xBF" + previousRegistry.toStdString();
                                        // Written as data so that the three mark bytes reach the
                                        // file exactly as given.
                                        s.registry.replaceWithData (text.data(), text.size());
                                        return juce::String();
                                    },
                                    "Couldn't record the installed version: ", 1000 }),
                        ::testing::Bool()),
    [] (const auto& row)
    { return std::string (std::get<0> (row.param).name) + (std::get<1> (row.param) ? "Streamed" : "FromFile"); });

TEST (PlacementFault, TheCommandLineSaysFailedOnAFullVst3Disk)
{
    Sandbox s;
    auto package = packageWithModule (s, 8 << 20);
    SmallDisk disk (s.vst3, "12m");
    if (! disk.mounted)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    SmallDisk otherTmp (s.temp.file ("other-tmp"), "64m");
    s.makeBundle ("KV-Dust");
    fillUp (s.vst3, 16 << 10);
    const auto before = digestTree (s.vst3);

    auto env = s.environment();
    // The folder is handed to the child process through its environment; the variable of the test
    // process itself is left alone.
    env.add ("TMPDIR=" + otherTmp.folder.getFullPathName());
    auto result = runProcess ({ appExecutable().getFullPathName(), "--install-zip", package.getFullPathName(), "KV-Dust" }, env, 60000);
    // Compares the whole output, so any extra line printed by the program fails the test.
    EXPECT_EQ (result.out, "FAILED Not enough free space in the VST3 folder. Free up some space on its disk and try again.\n");
    EXPECT_EQ (result.exitCode, 1);
    EXPECT_EQ (digestTree (s.vst3), before);
}

TEST (PlacementFault, TheInstallWorkerReportsAFullVst3DiskAndRecordsNothing)
{
    Sandbox s;
    devservice::Options options;
    options.packageFolder = s.temp.file ("service").getFullPathName().toStdString();
    devservice::DevService service (options);
    ASSERT_NE (service.start(), 0);
    auto products = service.products();
    // The list is changed here and handed back through setProducts. A package of 4 << 20 bytes is
    // far more than the 16384 left free on the VST3 disk.
    for (auto& p : products)
        if (p.id == "kv-dust")
            p.packageSize = 4 << 20;
    service.setProducts (products);
    const auto credential = jsontext::parse (service.makeLicenseText (devservice::Account {}));

    SmallDisk disk (s.vst3, "12m");
    if (! disk.mounted)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    OtherTemporaryFolder otherTmp (s);
    s.makeBundle ("KV-Dust");
    ASSERT_TRUE (s.registry.replaceWithText (previousRegistry));
    fillUp (s.vst3, 16 << 10);
    const auto before = digestTree (s.vst3);

    install::Installer installer (service.baseUrl());
    // ok starts as true so that the check for failure can't pass on its initial value.
    bool done = false, ok = true;
    juce::String message;
    installer.start (
        dust(), credential, [] (double) {}, [&] (bool result, const juce::String& text)
        {
                         done = true;
                         ok = result;
                         message = text; });
    // The outcome arrives only through the callback, so ok and message mean nothing until done is
    // set.
    ASSERT_TRUE (pumpUntil ([&]
                            { return done; },
                            60000));
    EXPECT_FALSE (ok);
    EXPECT_EQ (message, "Not enough free space in the VST3 folder. Free up some space on its disk and try again.");
    EXPECT_EQ (digestTree (s.vst3), before);
    EXPECT_EQ (s.registry.loadFileAsString(), previousRegistry);
}

// Registries whose bytes are not a JSON object in plain UTF-8 text: never written over,
// the failure said, the bytes kept (the other products' versions may be in them).
namespace
{
// refused says which way the row must go: the write fails and the bytes stay, or it succeeds and
// the new version is in the file.
struct RegistryBytes
{
    const char* name;
    std::string bytes;
    bool refused;
};

void PrintTo (const RegistryBytes& r, std::ostream* os) { *os << r.name; }

class RegistryWrite : public ::testing::TestWithParam<RegistryBytes>
{
};
} // namespace

TEST_P (RegistryWrite, RefusesBytesThatAreNotTextAndSaysSo)
{
    const auto& row = GetParam();
    Sandbox s;
    s.registry.getParentDirectory().createDirectory();
    ASSERT_TRUE (s.registry.replaceWithData (row.bytes.data(), row.bytes.size()));

    juce::String error;
    const bool written = products::recordInstalledVersion ("kv-dust", "2.0.0", error);
    const auto afterBytes = bytesOf (s.registry);
    if (row.refused)
    {
        EXPECT_FALSE (written);
        EXPECT_EQ (error, "Couldn't record the installed version: " + s.registry.getFullPathName()
                              + " can't be read, so it was left as it is. Move it aside and try again.");
        EXPECT_EQ (afterBytes, row.bytes);
    }
    else
    {
        EXPECT_TRUE (written) << error;
        EXPECT_TRUE (error.isEmpty());
        EXPECT_TRUE (juce::String (afterBytes).contains ("\"kv-dust\": \"2.0.0\"")) << afterBytes;
    }
    // The one file is the registry itself. The count covers this folder only, not those below it.
    EXPECT_EQ (s.registry.getParentDirectory().findChildFiles (juce::File::findFiles, false, "*").size(), 1)
        << "no temporary file left beside the registry";
}

// Some rows break the encoding: \xE9 opens a three-byte sequence that never follows, \xC0\xAF
// spells a slash in two bytes, \xED\xA0\x80 is the surrogate U+D800, and \xE2\x82 lacks its third
// byte. \xCE\xB2 is a proper two-byte letter and passes. Others are valid text without a usable
// object: an array, a 39-digit number, nesting too deep. TooDeep is an array at the top as well,
// so DeepInsideAnObject tests depth within an object. Blank and empty files are accepted, as they
// hold no versions to lose.
INSTANTIATE_TEST_SUITE_P (
    Cases, RegistryWrite,
    ::testing::Values (RegistryBytes { "ByteOrderMark", bytes ("\xEF\xBB\xBF{\"kv-glue\": \"2.0.0\"}"), true },
                       RegistryBytes { "Nul", bytes ("{\"kv-glue\": \"2.0.0\"}\0"), true },
                       RegistryBytes { "NulInAValue", bytes ("{\"kv-glue\": \"2\0.0\"}"), true },
                       RegistryBytes { "Latin1", bytes ("{\"kv-glue\": \"2.0 \xE9\"}"), true },
                       RegistryBytes { "Overlong", bytes ("{\"kv-glue\": \"\xC0\xAF\"}"), true },
                       RegistryBytes { "Surrogate", bytes ("{\"kv-glue\": \"\xED\xA0\x80\"}"), true },
                       RegistryBytes { "CutSequence", bytes ("{\"kv-glue\": \"\xE2\x82\"}"), true },
                       RegistryBytes { "PlainUtf8", bytes ("{\"kv-glue\": \"2.0 \xCE\xB2\"}"), false },
                       RegistryBytes { "TextButNoJson", bytes ("not json at all"), true },
                       RegistryBytes { "AnArray", bytes ("[1,2]"), true },
                       RegistryBytes { "ANumberBeyondTheParser", bytes ("{\"kv-5l\": \"2.0.0\", \"kv-dust\": \"1.0\", \"n\": 123456789012345678901234567890123456789}"), true },
                       RegistryBytes { "TooDeep", std::string (200, '[') + std::string (200, ']'), true },
                       RegistryBytes { "DeepInsideAnObject", "{\"kv-5l\": " + std::string (100, '[') + std::string (100, ']') + "}", true },
                       RegistryBytes { "Blanks", bytes (" \n\t "), false },
                       RegistryBytes { "Empty", bytes (""), false }),
    [] (const ::testing::TestParamInfo<RegistryBytes>& row)
    { return std::string (row.param.name); });

TEST (RegistryWrite, AFullRegistryDiskSaysSoAndKeepsTheFile)
{
    Sandbox s;
    SmallDisk disk (s.registry.getParentDirectory(), "256k");
    if (! disk.mounted)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    ASSERT_TRUE (s.registry.replaceWithText (previousRegistry));
    // Comes after the registry is written, which needs space on this same disk.
    fillUp (disk.folder, 0);

    juce::String error;
    EXPECT_FALSE (products::recordInstalledVersion ("kv-dust", "2.0.0", error));
    EXPECT_EQ (error, "Not enough free space to record the installed version in " + disk.folder.getFullPathName()
                          + ". Free up some space on its disk and try again.");
    EXPECT_EQ (s.registry.loadFileAsString(), previousRegistry);
}
