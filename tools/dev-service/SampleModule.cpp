// The sample packages' VST3 module: a factory with one effect class, enough for a
// host's scan (and the app's load check) to find a plug-in. It creates no instance.
// The tests build it again with SAMPLE_MODULE_BREAKAGE set, as modules that fail the
// scan in each of the ways a host meets:
//   1 its entry function aborts    2 its entry function never returns
//   3 no GetPluginFactory symbol   4 a factory without a class
// (a module that needs a missing library is this one linked to one the tests remove).
#include <pluginterfaces/base/ipluginbase.h>

#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#    include <windows.h>
#else
#    include <unistd.h>
#endif

#ifndef SAMPLE_MODULE_BREAKAGE
#    define SAMPLE_MODULE_BREAKAGE 0
#endif

#if defined(SAMPLE_MODULE_NEEDS_LIBRARY)
extern "C" int ruzavizSampleDependency();
#endif

namespace
{
using namespace Steinberg;

bool sameId (const TUID a, const TUID b) { return std::memcmp (a, b, sizeof (TUID)) == 0; }

void copyText (char8* to, const char* from, size_t size)
{
    std::strncpy (to, from, size - 1);
    to[size - 1] = 0;
}

class Factory : public IPluginFactory2
{
public:
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (sameId (iid, FUnknown_iid) || sameId (iid, IPluginFactory_iid) || sameId (iid, IPluginFactory2_iid))
        {
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    // One factory for the module's whole life, as the SDK's own is.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    tresult PLUGIN_API getFactoryInfo (PFactoryInfo* info) override
    {
        std::memset (info, 0, sizeof (*info));
        copyText (info->vendor, "OSKEL AUDIO", sizeof (info->vendor));
        info->flags = PFactoryInfo::kUnicode;
        return kResultOk;
    }

    int32 PLUGIN_API countClasses() override { return SAMPLE_MODULE_BREAKAGE == 4 ? 0 : 1; }

    tresult PLUGIN_API getClassInfo (int32 index, PClassInfo* info) override
    {
        if (index != 0 || countClasses() == 0)
            return kInvalidArgument;
        std::memset (info, 0, sizeof (*info));
        std::memcpy (info->cid, classId, sizeof (TUID));
        info->cardinality = PClassInfo::kManyInstances;
        copyText (info->category, "Audio Module Class", sizeof (info->category));
        copyText (info->name, "OSKEL Sample", sizeof (info->name));
        return kResultOk;
    }

    tresult PLUGIN_API getClassInfo2 (int32 index, PClassInfo2* info) override
    {
        PClassInfo basic;
        if (getClassInfo (index, &basic) != kResultOk)
            return kInvalidArgument;
        std::memset (info, 0, sizeof (*info));
        std::memcpy (info->cid, basic.cid, sizeof (TUID));
        info->cardinality = basic.cardinality;
        std::memcpy (info->category, basic.category, sizeof (info->category));
        std::memcpy (info->name, basic.name, sizeof (info->name));
        copyText (info->subCategories, "Fx", sizeof (info->subCategories));
        copyText (info->vendor, "OSKEL AUDIO", sizeof (info->vendor));
        copyText (info->version, "1.0.0", sizeof (info->version));
        copyText (info->sdkVersion, "VST 3.7", sizeof (info->sdkVersion));
        return kResultOk;
    }

    tresult PLUGIN_API createInstance (FIDString, FIDString, void** obj) override
    {
        *obj = nullptr;
        return kNotImplemented;
    }

private:
    static constexpr TUID classId = INLINE_UID (0x4F534B45, 0x4C53414D, 0x504C4530, 0x00000001);
};

Factory factory;

bool enterModule()
{
#if SAMPLE_MODULE_BREAKAGE == 1
    std::abort();
#elif SAMPLE_MODULE_BREAKAGE == 2
    for (;;)
#    if defined(_WIN32)
        Sleep (1000);
#    else
        sleep (1);
#    endif
#endif
#if defined(SAMPLE_MODULE_NEEDS_LIBRARY)
    return ruzavizSampleDependency() == 0;
#else
    return true;
#endif
}
} // namespace

extern "C"
{
#if defined(_WIN32)
    SMTG_EXPORT_SYMBOL bool InitDll()
    {
        return enterModule();
    }
    SMTG_EXPORT_SYMBOL bool ExitDll() { return true; }
#else
    SMTG_EXPORT_SYMBOL bool ModuleEntry (void*)
    {
        return enterModule();
    }
    SMTG_EXPORT_SYMBOL bool ModuleExit() { return true; }
#endif

#if SAMPLE_MODULE_BREAKAGE != 3
    SMTG_EXPORT_SYMBOL IPluginFactory* PLUGIN_API GetPluginFactory()
    {
        return &factory;
    }
#endif
}
