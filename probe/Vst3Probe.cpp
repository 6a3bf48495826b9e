// The program that the app starts to see whether an installed VST3 module loads, so
// that the maker's code never runs inside the app. It does what a host's scan does:
// opens the module, lists the factory's classes, and makes each audio module once
// (created, initialized with a small host context of ours, its audio buses read, its
// audio processor asked for, its separate controller created and initialized too,
// then all terminated and released). It never processes audio and never opens an
// editor. A crash or a hang here ends this process only.
//
//     ruzaviz-vst3-probe MODULE RESULT
//
// RESULT gets UTF-8 lines: "class CATEGORY<tab>SUBCATEGORIES<tab>NAME" for each class,
// "scanned NAME<tab>INPUTS<tab>OUTPUTS" (audio channels) for each audio module made,
// then "loaded"; or one "failed WHAT<tab>DETAIL" line, WHAT being "load" (DETAIL: the
// loader's words), "entry", "entry-missing", "factory-missing", "factory-null", or
// "create", "initialize", "processor", "controller-create", "controller-initialize"
// (DETAIL: the class's name). A file without either ending means the module took the
// process down.
#include "probe/ModuleLibrary.h"
#include "probe/ProcessGuard.h"

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivsthostapplication.h>

#include <cstring>
#include <string>

namespace
{
using namespace Steinberg;

std::string field (const char* text, size_t size)
{
    std::string out (text, strnlen (text, size));
    for (auto& c : out)
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
    return out;
}

int fail (std::FILE* out, const char* what, const std::string& detail)
{
    std::fprintf (out, "failed %s\t%s\n", what, field (detail.c_str(), detail.size()).c_str());
    std::fclose (out);
    return 1;
}

bool sameId (const TUID a, const TUID b) { return std::memcmp (a, b, sizeof (TUID)) == 0; }

/** What a module sees of its host during the check: a name and nothing it can make.
    A scan needs no more; a plug-in that insists on more fails here as in a scan. */
class HostContext : public Vst::IHostApplication
{
public:
    tresult PLUGIN_API queryInterface (const TUID asked, void** obj) override
    {
        if (sameId (asked, FUnknown_iid) || sameId (asked, Vst::IHostApplication_iid))
        {
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    // Lives as long as the program: counting its references would end nothing.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    tresult PLUGIN_API getName (Vst::String128 name) override
    {
        static const char ours[] = "OSKEL AUDIO Ruzaviz load check";
        size_t i = 0;
        for (; i < sizeof (ours) - 1 && i < 127; ++i)
            name[i] = (Vst::TChar) ours[i];
        name[i] = 0;
        return kResultOk;
    }

    tresult PLUGIN_API createInstance (TUID, TUID, void** obj) override
    {
        *obj = nullptr;
        return kResultFalse;
    }
};

HostContext hostContext;

/** Releases an interface when it goes out of scope. */
template <typename Interface>
struct Held
{
    ~Held()
    {
        if (p != nullptr)
            p->release();
    }
    Interface* p = nullptr;
};

/** An initialized part (component or controller) terminated when it goes. */
struct Initialized
{
    ~Initialized()
    {
        if (part != nullptr)
            part->terminate();
    }
    IPluginBase* part = nullptr;
};

int audioChannels (Vst::IComponent& component, Vst::BusDirection direction)
{
    int channels = 0;
    const auto buses = component.getBusCount (Vst::kAudio, direction);
    for (int32 i = 0; i < buses && i < 64; ++i)
    {
        Vst::BusInfo info {};
        if (component.getBusInfo (Vst::kAudio, direction, i, info) == kResultOk && info.channelCount > 0)
            channels += info.channelCount;
    }
    return channels;
}

/** Makes one audio module as a host's scan does; the failed step's name, or nullptr.
    The parts are let go in the reverse of their making, whichever step failed. */
const char* scan (IPluginFactory& factory, const TUID classId, std::string& facts)
{
    Held<Vst::IComponent> component;
    if (factory.createInstance (classId, Vst::IComponent_iid, reinterpret_cast<void**> (&component.p)) != kResultOk
        || component.p == nullptr)
    {
        component.p = nullptr;
        return "create";
    }
    if (component.p->initialize (&hostContext) != kResultOk)
        return "initialize";
    Initialized componentUp { component.p };

    Held<Vst::IEditController> controller;
    Initialized controllerUp;
    if (component.p->queryInterface (Vst::IEditController_iid, reinterpret_cast<void**> (&controller.p)) != kResultOk)
    {
        controller.p = nullptr;
        static const TUID none {};
        TUID controllerId {};
        if (component.p->getControllerClassId (controllerId) == kResultOk && ! sameId (controllerId, none))
        {
            if (factory.createInstance (controllerId, Vst::IEditController_iid, reinterpret_cast<void**> (&controller.p)) != kResultOk
                || controller.p == nullptr)
            {
                controller.p = nullptr;
                return "controller-create";
            }
            if (controller.p->initialize (&hostContext) != kResultOk)
                return "controller-initialize";
            controllerUp.part = controller.p;
        }
    }

    const int inputs = audioChannels (*component.p, Vst::kInput);
    const int outputs = audioChannels (*component.p, Vst::kOutput);
    Held<Vst::IAudioProcessor> processor;
    if (component.p->queryInterface (Vst::IAudioProcessor_iid, reinterpret_cast<void**> (&processor.p)) != kResultOk
        || processor.p == nullptr)
    {
        processor.p = nullptr;
        return "processor";
    }
    facts = std::to_string (inputs) + "\t" + std::to_string (outputs);
    return nullptr;
}

int check (const std::string& path, std::FILE* out)
{
    probe::ModuleLibrary module;
    std::string error;
    if (! module.load (path, error))
        return fail (out, "load", error);

    using GetFactory = IPluginFactory*(PLUGIN_API*) ();
    auto getFactory = reinterpret_cast<GetFactory> (module.symbol ("GetPluginFactory"));
    if (getFactory == nullptr)
        return fail (out, "factory-missing", "GetPluginFactory");

    bool missing = false;
    if (! module.enter (missing))
        return fail (out, missing ? "entry-missing" : "entry", probe::ModuleLibrary::entryName());

    IPluginFactory* factory = getFactory();
    if (factory == nullptr)
        return fail (out, "factory-null", "GetPluginFactory");

    IPluginFactory2* factory2 = nullptr;
    if (factory->queryInterface (IPluginFactory2_iid, reinterpret_cast<void**> (&factory2)) != kResultOk)
        factory2 = nullptr;

    std::string lines;
    const char* failed = nullptr;
    std::string failedClass;
    const auto count = factory->countClasses();
    for (int32 i = 0; i < count && failed == nullptr; ++i)
    {
        PClassInfo2 info2 {};
        PClassInfo info {};
        std::string category, subCategories, name;
        TUID classId {};
        if (factory2 != nullptr && factory2->getClassInfo2 (i, &info2) == kResultOk)
        {
            category = field (info2.category, sizeof (info2.category));
            subCategories = field (info2.subCategories, sizeof (info2.subCategories));
            name = field (info2.name, sizeof (info2.name));
            std::memcpy (classId, info2.cid, sizeof (TUID));
        }
        else if (factory->getClassInfo (i, &info) == kResultOk)
        {
            category = field (info.category, sizeof (info.category));
            name = field (info.name, sizeof (info.name));
            std::memcpy (classId, info.cid, sizeof (TUID));
        }
        else
        {
            continue;
        }
        lines += "class " + category + "\t" + subCategories + "\t" + name + "\n";
        if (category != kVstAudioEffectClass)
            continue;
        std::string facts;
        failed = scan (*factory, classId, facts);
        if (failed == nullptr)
            lines += "scanned " + name + "\t" + facts + "\n";
        else
            failedClass = name;
    }
    if (factory2 != nullptr)
        factory2->release();
    factory->release();
    module.unload();

    std::fputs (lines.c_str(), out);
    if (failed != nullptr)
        return fail (out, failed, failedClass);
    // Only a module that also let go cleanly counts as loaded.
    std::fputs ("loaded\n", out);
    std::fclose (out);
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    const auto arguments = probe::programArguments (argc, argv);
    if (arguments.size() != 3)
    {
        std::fprintf (stderr, "usage: ruzaviz-vst3-probe MODULE RESULT\n");
        return 2;
    }
    std::FILE* out = probe::openForWriting (arguments[2]);
    if (out == nullptr)
        return 2;
    // Each line goes out whole as it is written, so a crash after it cannot lose it.
    std::setvbuf (out, nullptr, _IONBF, 0);
    return probe::runGuarded ([&]
                              { return check (arguments[1], out); });
}
