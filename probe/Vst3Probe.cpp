// The program that the app starts to see whether an installed VST3 module loads, so
// that the maker's code never runs inside the app: it opens the module as a host does,
// lists the factory's classes and ends. A crash or a hang here ends this process only.
//
//     ruzaviz-vst3-probe MODULE RESULT
//
// RESULT gets UTF-8 lines: "class CATEGORY<tab>SUBCATEGORIES<tab>NAME" for each class,
// then "loaded"; or one "failed WHAT<tab>DETAIL" line, WHAT being "load" (DETAIL: the
// loader's words), "entry", "entry-missing", "factory-missing" or "factory-null". A file
// without either ending means the module took the process down.
#include "probe/ModuleLibrary.h"

#include <pluginterfaces/base/ipluginbase.h>

#include <cstring>
#include <string>

namespace
{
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

    probe::ModuleLibrary module;
    std::string error;
    if (! module.load (arguments[1], error))
        return fail (out, "load", error);

    using GetFactory = Steinberg::IPluginFactory*(PLUGIN_API*) ();
    auto getFactory = reinterpret_cast<GetFactory> (module.symbol ("GetPluginFactory"));
    if (getFactory == nullptr)
        return fail (out, "factory-missing", "GetPluginFactory");

    bool missing = false;
    if (! module.enter (missing))
        return fail (out, missing ? "entry-missing" : "entry", probe::ModuleLibrary::entryName());

    Steinberg::IPluginFactory* factory = getFactory();
    if (factory == nullptr)
        return fail (out, "factory-null", "GetPluginFactory");

    Steinberg::IPluginFactory2* factory2 = nullptr;
    if (factory->queryInterface (Steinberg::IPluginFactory2_iid, reinterpret_cast<void**> (&factory2)) != Steinberg::kResultOk)
        factory2 = nullptr;

    std::string lines;
    const auto count = factory->countClasses();
    for (Steinberg::int32 i = 0; i < count; ++i)
    {
        Steinberg::PClassInfo2 info2 {};
        Steinberg::PClassInfo info {};
        std::string category, subCategories, name;
        if (factory2 != nullptr && factory2->getClassInfo2 (i, &info2) == Steinberg::kResultOk)
        {
            category = field (info2.category, sizeof (info2.category));
            subCategories = field (info2.subCategories, sizeof (info2.subCategories));
            name = field (info2.name, sizeof (info2.name));
        }
        else if (factory->getClassInfo (i, &info) == Steinberg::kResultOk)
        {
            category = field (info.category, sizeof (info.category));
            name = field (info.name, sizeof (info.name));
        }
        else
        {
            continue;
        }
        lines += "class " + category + "\t" + subCategories + "\t" + name + "\n";
    }
    if (factory2 != nullptr)
        factory2->release();
    factory->release();
    module.unload();

    // Only a module that also let go cleanly counts as loaded.
    std::fprintf (out, "%sloaded\n", lines.c_str());
    std::fclose (out);
    return 0;
}
