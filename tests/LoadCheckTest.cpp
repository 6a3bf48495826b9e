#include <gtest/gtest.h>

#include "core/SupportLog.h"
#include "install/Installer.h"
#include "install/LoadCheck.h"
#include "products/InstalledRegistry.h"
#include "support/BuildPaths.h"
#include "support/Pixels.h"
#include "support/RealPlugin.h"
#include "support/Sandbox.h"
#include "support/TestSupport.h"
#include "support/WindowProbe.h"
#include "support/WindowWorld.h"
#include "support/ZipBuilder.h"
#include "text/JsonText.h"
#include "tools/dev-service/DevService.h"
#include "ui/main/MainComponent.h"
#include "ui/main/ProductCard.h"
#include "ui/style/Look.h"

#include <unistd.h>

using namespace testsupport;

namespace
{
juce::File brokenModule (const char* target) { return juce::File (build::brokenModules).getChildFile (juce::String (target) + ".so"); }

/** A bundle of `name` in `vst3` whose module is a copy of `module`, or a text file. */
juce::File placeBundle (const juce::File& vst3, const juce::String& name, const juce::File& module, const juce::String& text = {})
{
    const auto bundle = vst3.getChildFile (name + ".vst3");
    const auto target = bundle.getChildFile ("Contents/x86_64-linux/" + name + ".so");
    EXPECT_TRUE (target.getParentDirectory().createDirectory());
    if (text.isNotEmpty())
        EXPECT_TRUE (target.replaceWithText (text));
    else
        EXPECT_TRUE (module.copyFileTo (target)) << module.getFullPathName();
    return bundle;
}

/** Processes whose parent is this one, or whose command line names `path`. */
juce::StringArray processesOf (const juce::String& path)
{
    juce::StringArray found;
    const auto self = juce::String ((int) getpid());
    for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
    {
        if (! entry.getFileName().containsOnly ("0123456789") || entry.getFileName() == self)
            continue;
        const auto stat = entry.getChildFile ("stat").loadFileAsString();
        const auto parent = stat.fromLastOccurrenceOf (")", false, false).trim().fromFirstOccurrenceOf (" ", false, false).upToFirstOccurrenceOf (" ", false, false);
        const auto commandLine = entry.getChildFile ("cmdline").loadFileAsString().replaceCharacter ('\0', ' ');
        if (parent == self || (path.isNotEmpty() && commandLine.contains (path)))
            found.add (entry.getFileName() + " " + commandLine);
    }
    return found;
}

install::LoadCheck::Settings probeSettings (int timeLimitMs = 10000) { return { juce::File (build::vst3Probe), timeLimitMs }; }

struct BrokenBundle
{
    const char* name;
    const char* module;  // a broken test module's target, or nullptr for a text file
    const char* problem; // after "installed, but "
};

void PrintTo (const BrokenBundle& c, std::ostream* os) { *os << c.name; }

// clang-format off
const BrokenBundle brokenBundles[] = {
    { "NeedsAMissingLibrary", "ruzaviz_module_needs_library", "it does not load: libruzaviz-absent.so.3 is missing." },
    { "EntryAborts",          "ruzaviz_module_aborts",        "it crashed while loading." },
    { "EntryHangs",           "ruzaviz_module_hangs",         "it did not answer within 10 seconds." },
    { "NoFactorySymbol",      "ruzaviz_module_no_factory",    "it does not load: it has no GetPluginFactory function." },
    { "FactoryWithoutClass",  "ruzaviz_module_no_class",      "it holds no plug-in." },
    { "TextFileAsModule",     nullptr,                        "it does not load: KV-Dust.so is not a library for this system (\"invalid ELF header\")." },
};
// clang-format on

class LoadCheckBroken : public ::testing::TestWithParam<BrokenBundle>
{
protected:
    juce::File place() const
    {
        const auto& c = GetParam();
        return placeBundle (sandbox.vst3, "KV-Dust", c.module != nullptr ? brokenModule (c.module) : juce::File(),
                            c.module != nullptr ? juce::String() : juce::String::repeatedString ("This is not a library but a note.\n", 8));
    }

    Sandbox sandbox;
};
} // namespace

TEST_P (LoadCheckBroken, GivesItsMessageInThisProcessAndLeavesNoChild)
{
    const auto bundle = place();
    const auto result = install::LoadCheck (probeSettings()).run (bundle);

    EXPECT_FALSE (result.loads);
    EXPECT_EQ (result.problem, juce::String (GetParam().problem)) << result.detail;
    EXPECT_EQ (install::LoadCheck::afterInstall ("KV-Dust", "2.0.1", result), "KV-Dust 2.0.1 installed, but " + juce::String (GetParam().problem));
    EXPECT_TRUE (processesOf (bundle.getFullPathName()).isEmpty()) << processesOf (bundle.getFullPathName()).joinIntoString ("\n");
}

TEST_P (LoadCheckBroken, TheProgramSaysSoAndEndsNormally)
{
    const auto bundle = place();
    const auto said = runProcess ({ build::executable, "--check", "KV-Dust" }, sandbox.environment(), 60000);

    ASSERT_TRUE (said.finished);
    EXPECT_EQ (said.exitCode, 1) << said.err;
    EXPECT_EQ (said.out, "FAILED KV-Dust is installed, but " + std::string (GetParam().problem) + "\n");
    EXPECT_TRUE (processesOf (bundle.getFullPathName()).isEmpty()) << processesOf (bundle.getFullPathName()).joinIntoString ("\n");
    EXPECT_TRUE (core::SupportLog::file().loadFileAsString().contains ("check kv-dust: " + juce::String (GetParam().problem)));
}

INSTANTIATE_TEST_SUITE_P (Table, LoadCheckBroken, ::testing::ValuesIn (brokenBundles),
                          [] (const auto& tested)
                          { return std::string (tested.param.name); });

TEST (LoadCheck, TheRealThirdPartyBundleLoadsAndItsClassesAreLogged)
{
    Sandbox s;
    ASSERT_TRUE (copyRealPlugin (s.vst3, "KV-Dust")) << "scripts/install-deps fetches the real plug-in";
    const auto classes = "ZaMaximX2 (Audio Module Class, Fx|Dynamics|Stereo); ZaMaximX2 (Component Controller Class, Fx|Dynamics|Stereo)";

    const auto result = install::LoadCheck (probeSettings()).run (s.vst3.getChildFile ("KV-Dust.vst3"));
    EXPECT_TRUE (result.loads) << result.problem << " " << result.detail;
    EXPECT_EQ (result.classes.joinIntoString ("; "), classes);

    const auto said = runProcess ({ build::executable, "--check", "KV-Dust" }, s.environment(), 60000);
    EXPECT_EQ (said.exitCode, 0) << said.err;
    EXPECT_EQ (said.out, "OK " + std::string (classes) + "\n");
    EXPECT_TRUE (core::SupportLog::file().loadFileAsString().contains ("check kv-dust: loads, 2 classes: " + juce::String (classes)));
    EXPECT_TRUE (processesOf (s.vst3.getFullPathName()).isEmpty());
}

TEST (LoadCheck, ABundleWithoutItsModuleOrNotInstalledIsSaidSo)
{
    Sandbox s;
    ASSERT_TRUE (s.vst3.getChildFile ("KV-Dust.vst3/Contents/x86_64-win").createDirectory());
    const auto result = install::LoadCheck (probeSettings()).run (s.vst3.getChildFile ("KV-Dust.vst3"));
    EXPECT_FALSE (result.loads);
    EXPECT_EQ (result.problem, "it does not load: Contents/x86_64-linux/KV-Dust.so is missing.");

    const auto said = runProcess ({ build::executable, "--check", "KV-Glue" }, s.environment(), 60000);
    EXPECT_EQ (said.exitCode, 1);
    EXPECT_EQ (said.out, "FAILED KV-Glue is not installed.\n");
}

TEST (LoadCheck, AStoppedCheckEndsItsChildAtOnceAndSaysNothingAgainstThePlugin)
{
    Sandbox s;
    const auto bundle = placeBundle (s.vst3, "KV-Dust", brokenModule ("ruzaviz_module_hangs"));
    // A limit far beyond the stop: a check that ignored the stop would end as timed out.
    std::atomic<int> asked { 0 };
    const auto result = install::LoadCheck (probeSettings (120000)).run (bundle, [&]
                                                                         { return ++asked > 20; });
    EXPECT_TRUE (result.loads);
    EXPECT_EQ (result.detail, "the check was stopped");
    EXPECT_TRUE (processesOf (bundle.getFullPathName()).isEmpty());
}

TEST (LoadCheck, WithoutItsProbeTheCheckDoesNotRunAndThePluginIsNotBlamed)
{
    Sandbox s;
    const auto bundle = placeBundle (s.vst3, "KV-Dust", juce::File (build::sampleModule));
    const auto result = install::LoadCheck ({ s.temp.file ("no-probe-here"), 10000 }).run (bundle);
    EXPECT_TRUE (result.loads);
    EXPECT_TRUE (result.classes.isEmpty());
    EXPECT_TRUE (result.detail.startsWith ("the probe did not start")) << result.detail;
}

namespace
{
devservice::Options packagesIn (const Sandbox& s)
{
    devservice::Options options;
    options.packageFolder = s.temp.file ("service").getFullPathName().toStdString();
    return options;
}

/** The install worker against the stand-in service, with the load check's probe chosen. */
struct CheckedInstall
{
    explicit CheckedInstall (install::LoadCheck::Settings settings) : installer (startService(), {}, std::move (settings)) {}

    juce::String startService()
    {
        EXPECT_NE (service.start(), 0);
        return service.baseUrl();
    }

    bool run (const juce::String& id)
    {
        const auto credential = jsontext::parse (service.makeLicenseText (devservice::Account {}));
        installer.start (*products::findProduct (id), credential, {}, [this] (bool ok, const juce::String& text)
                         {
                             done = true;
                             succeeded = ok;
                             message = text; });
        return pumpUntil ([this]
                          { return done; },
                          60000);
    }

    std::string version (const std::string& id) const
    {
        for (auto& p : service.products())
            if (p.id == id)
                return p.version;
        return {};
    }

    Sandbox sandbox;
    devservice::DevService service { packagesIn (sandbox) };
    install::Installer installer;
    bool done = false, succeeded = false;
    juce::String message;
};
} // namespace

TEST (LoadCheckAfterInstall, ASamplePackagePassesQuietlyAndItsClassIsLogged)
{
    CheckedInstall install (probeSettings());
    ASSERT_TRUE (install.run ("kv-dust"));
    EXPECT_TRUE (install.succeeded) << install.message;
    EXPECT_EQ (install.message, juce::String (install.version ("kv-dust")));
    EXPECT_TRUE (core::SupportLog::file().loadFileAsString().contains ("check kv-dust: loads, 1 class: OSKEL Sample (Audio Module Class, Fx)"));
}

TEST (LoadCheckAfterInstall, ABundleThatDoesNotLoadIsASuccessfulInstall)
{
    CheckedInstall install (probeSettings());
    ZipBuilder zip;
    zip.folder ("KV-Dust.vst3/").folder ("KV-Dust.vst3/Contents/").folder ("KV-Dust.vst3/Contents/x86_64-linux/");
    ZipBuilder::Entry module;
    module.name = "KV-Dust.vst3/Contents/x86_64-linux/KV-Dust.so";
    ASSERT_TRUE (brokenModule ("ruzaviz_module_aborts").loadFileAsData (module.data));
    module.posixMode = 0100755;
    zip.add (module);
    install.service.servePackageFile ("kv-dust", zip.writeTo (install.sandbox.temp.file ("aborts.zip")).getFullPathName().toStdString());

    ASSERT_TRUE (install.run ("kv-dust"));
    const auto version = juce::String (install.version ("kv-dust"));
    // The check is ours: the install itself placed the files and recorded the version.
    EXPECT_TRUE (install.succeeded);
    EXPECT_EQ (install.message, version);
    EXPECT_TRUE (core::SupportLog::file().loadFileAsString().contains ("check kv-dust: "));
    EXPECT_TRUE (install.sandbox.vst3.getChildFile ("KV-Dust.vst3/Contents/x86_64-linux/KV-Dust.so").existsAsFile());
    EXPECT_EQ (products::installedVersion ("kv-dust"), version);
    EXPECT_TRUE (processesOf ({}).isEmpty()) << processesOf ({}).joinIntoString ("\n");
}

namespace
{
/** The window's install of a package whose module is broken, drawn at scale 2 as the
    snapshot mode draws it. With RUZAVIZ_TEST_PICTURES set, the pictures are kept there. */
class LoadCheckWindow : public ::testing::TestWithParam<BrokenBundle>
{
protected:
    LoadCheckWindow() { juce::LookAndFeel::setDefaultLookAndFeel (&look); }
    ~LoadCheckWindow() override
    {
        window.reset();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    juce::File brokenPackage() const
    {
        ZipBuilder zip;
        zip.folder ("KV-Dust.vst3/").folder ("KV-Dust.vst3/Contents/").folder ("KV-Dust.vst3/Contents/x86_64-linux/");
        ZipBuilder::Entry module;
        module.name = "KV-Dust.vst3/Contents/x86_64-linux/KV-Dust.so";
        if (GetParam().module != nullptr)
            EXPECT_TRUE (brokenModule (GetParam().module).loadFileAsData (module.data));
        else
            module.data.append ("This is not a library but a note.\n", 34);
        while (GetParam().module == nullptr && module.data.getSize() < 256)
            module.data.append ("This is not a library but a note.\n", 34);
        module.posixMode = 0100755;
        zip.add (module);
        return zip.writeTo (world.temp.file ("broken.zip"));
    }

    Look look;
    WindowWorld world;
    std::unique_ptr<MainComponent> window = world.makeWindow();
};
} // namespace

TEST_P (LoadCheckWindow, TheInstallSucceedsAndTheCardSaysItDoesNotLoad)
{
    ASSERT_TRUE (world.waitForStartRequests (*window));
    ASSERT_TRUE (world.logIn (*window));
    world.service.servePackageFile ("kv-dust", brokenPackage().getFullPathName().toStdString());
    std::string version;
    for (auto& p : world.service.products())
        if (p.id == "kv-dust")
            version = p.version;

    window->productModel().enqueue ("kv-dust");
    ASSERT_TRUE (window->isInstalling());
    ASSERT_TRUE (pumpUntil ([&]
                            { return ! window->isInstalling(); },
                            60000));

    // The success sentence, and what the check found after it.
    EXPECT_EQ (probe (*window).statusMessage(),
               "KV-Dust " + juce::String (version) + " installed. Rescan plug-ins in your DAW. But " + GetParam().problem);
    EXPECT_FALSE (probe (*window).statusIsError());
    EXPECT_EQ (products::installedVersion ("kv-dust"), juce::String (version));
    auto* card = probe (*window).findRow ("kv-dust");
    ASSERT_NE (card, nullptr);
    EXPECT_EQ (card->button (ProductCard::Control::main).getButtonText(), "Reinstall");
    EXPECT_EQ (card->status(), "Installed " + juce::String (version));
    const juce::String problem (GetParam().problem);
    EXPECT_EQ (card->jobLine(), problem.substring (0, 1).toUpperCase() + problem.substring (1));
    EXPECT_TRUE (processesOf (world.vst3.getFullPathName()).isEmpty());

    // The verdict stays through refreshes and goes with a change of the bundle.
    window->refresh();
    EXPECT_TRUE (card->jobLine().isNotEmpty());

    const auto picture = window->createComponentSnapshot (window->getLocalBounds(), true, 2.0f);
    const auto kept = juce::SystemStats::getEnvironmentVariable ("RUZAVIZ_TEST_PICTURES", {});
    if (kept.isNotEmpty())
    {
        const auto file = juce::File (kept).getChildFile ("load-check-" + juce::String (GetParam().name) + ".png");
        file.getParentDirectory().createDirectory();
        file.deleteFile();
        juce::FileOutputStream out (file);
        EXPECT_TRUE (out.openedOk() && juce::PNGImageFormat().writeImageToStream (picture, out));
    }

    products::recordInstalledVersion ("kv-dust", "0.0.1");
    window->refresh();
    EXPECT_TRUE (card->jobLine().isEmpty());
}

INSTANTIATE_TEST_SUITE_P (Table, LoadCheckWindow, ::testing::ValuesIn (brokenBundles),
                          [] (const auto& tested)
                          { return std::string (tested.param.name); });

// "Install all" goes on past a module that does not load: every owned product is
// installed in row order with its version recorded, and the last status line says which
// of them do not load.
TEST (LoadCheckInstallAll, AFirstModuleThatDoesNotLoadStopsNothing)
{
    Look look;
    juce::LookAndFeel::setDefaultLookAndFeel (&look);
    {
        WindowWorld world;
        auto window = world.makeWindow();
        ASSERT_TRUE (world.waitForStartRequests (*window));
        devservice::Account account;
        account.products = { "kv-dust", "kv-5l", "kv-glue", "kv-sibyl" };
        ASSERT_TRUE (world.logIn (*window, account));

        ZipBuilder zip;
        zip.folder ("KV-Dust.vst3/").folder ("KV-Dust.vst3/Contents/").folder ("KV-Dust.vst3/Contents/x86_64-linux/");
        ZipBuilder::Entry module;
        module.name = "KV-Dust.vst3/Contents/x86_64-linux/KV-Dust.so";
        ASSERT_TRUE (brokenModule ("ruzaviz_module_aborts").loadFileAsData (module.data));
        module.posixMode = 0100755;
        zip.add (module);
        world.service.servePackageFile ("kv-dust", zip.writeTo (world.temp.file ("aborts.zip")).getFullPathName().toStdString());

        window->clickInstallAll();
        ASSERT_TRUE (pumpUntil ([&]
                                { return ! window->isInstalling() && window->productModel().queued().isEmpty(); },
                                120000));

        std::vector<std::string> order;
        for (auto& r : world.service.requests())
            if (r.path == "/v1/download")
                order.push_back (jsontext::parse (r.body)["product"].toString().toStdString());
        EXPECT_EQ (order, (std::vector<std::string> { "kv-dust", "kv-5l", "kv-glue", "kv-sibyl" }));
        juce::String sibyl;
        for (auto& p : world.service.products())
        {
            if (std::find (account.products.begin(), account.products.end(), p.id) != account.products.end())
            {
                EXPECT_EQ (products::installedVersion (p.id), juce::String (p.version)) << p.id;
            }
            if (p.id == "kv-sibyl")
                sibyl = p.version;
        }
        EXPECT_EQ (probe (*window).statusMessage(), "KV-Sibyl " + sibyl + " installed. Rescan plug-ins in your DAW. 4 installed; KV-Dust does not load.");
        EXPECT_FALSE (probe (*window).statusIsError());
        EXPECT_EQ (probe (*window).findRow ("kv-dust")->jobLine(), "It crashed while loading.");
        EXPECT_TRUE (probe (*window).findRow ("kv-5l")->jobLine().isEmpty());
    }
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}
