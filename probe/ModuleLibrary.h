#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace probe
{
/** The system's half of opening a VST3 module the way its SDK documents it for that
    system: load the library, call its entry function, look up symbols, and at the end
    call its exit function and unload it. Linux: dlopen, "ModuleEntry" with the handle,
    "ModuleExit". Windows: LoadLibrary, "InitDll" and "ExitDll" where exported. */
class ModuleLibrary
{
public:
    ~ModuleLibrary();

    /** Loads the library; false with the loader's own words in `error`. */
    bool load (const std::string& path, std::string& error);

    /** The entry function's name on this system, and whether the SDK requires it. */
    static const char* entryName();
    static bool entryRequired();

    /** Calls the entry function where there is one; false when it is required and
        missing (`missing` set) or when it returned false. */
    bool enter (bool& missing);

    void* symbol (const char* name) const;

    /** Calls the exit function (after a successful `enter`) and unloads the library. */
    void unload();

private:
    void* handle = nullptr;
    bool entered = false;
};

/** The program's arguments as UTF-8, whatever the system hands a program. */
std::vector<std::string> programArguments (int argc, char** argv);

/** Opens a file for writing by its UTF-8 name. */
std::FILE* openForWriting (const std::string& path);
} // namespace probe
