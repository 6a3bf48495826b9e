#include "probe/ModuleLibrary.h"

#include <dlfcn.h>

namespace probe
{
ModuleLibrary::~ModuleLibrary() { unload(); }

bool ModuleLibrary::load (const std::string& path, std::string& error)
{
    // As hosts do: every symbol resolved now, none offered to modules loaded later.
    handle = dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle != nullptr)
        return true;
    // dlerror clears its message when read, so one call's result is kept for both the null test
    // and the copy.
    const char* said = dlerror();
    error = said != nullptr ? said : "";
    return false;
}

const char* ModuleLibrary::entryName() { return "ModuleEntry"; }
bool ModuleLibrary::entryRequired() { return true; }

bool ModuleLibrary::enter (bool& missing)
{
    using Entry = bool (*) (void*);
    auto entry = reinterpret_cast<Entry> (symbol (entryName()));
    missing = entry == nullptr;
    if (missing)
        return false;
    entered = entry (handle);
    return entered;
}

void* ModuleLibrary::symbol (const char* name) const { return handle != nullptr ? dlsym (handle, name) : nullptr; }

void ModuleLibrary::unload()
{
    if (handle == nullptr)
        return;
    // ModuleExit is code inside the library, so it has to run before dlclose; a refused or skipped
    // entry leaves it uncalled.
    if (entered)
        if (auto exitFunction = reinterpret_cast<bool (*)()> (symbol ("ModuleExit")))
            exitFunction();
    entered = false;
    dlclose (handle);
    handle = nullptr;
}

std::vector<std::string> programArguments (int argc, char** argv) { return std::vector<std::string> (argv, argv + argc); }

// Closed on exec: a program the plug-in starts gets nothing of the probe's.
std::FILE* openForWriting (const std::string& path) { return std::fopen (path.c_str(), "wbe"); }
} // namespace probe
