/*
 * Opens a module with the Windows loader and converts between the UTF-8 text its callers use and
 * the UTF-16 the system calls take. A handle from load serves symbol and enter until unload
 * releases it, and a failed load turns the system's error code into readable text. The entry
 * function is optional here, so enter can succeed without calling anything.
 */
#include "probe/ModuleLibrary.h"

#include <windows.h>

#include <shellapi.h>

namespace probe
{
namespace
{
std::wstring wide (const std::string& text)
{
    // The length -1 makes the count include the ending zero: for "abc" n is 4, and the last resize
    // leaves 3. When the conversion fails n is 0, the buffer still gets one character, and the
    // result is empty.
    const int n = MultiByteToWideChar (CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring out ((size_t) (n > 0 ? n : 1), L'\0');
    MultiByteToWideChar (CP_UTF8, 0, text.c_str(), -1, out.data(), n);
    out.resize (out.size() - 1);
    return out;
}

std::string utf8 (const wchar_t* text)
{
    const int n = WideCharToMultiByte (CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out ((size_t) (n > 0 ? n : 1), '\0');
    WideCharToMultiByte (CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    out.resize (out.size() - 1);
    return out;
}

std::string systemMessage (DWORD code)
{
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address through the
    // pointer's own address; LocalFree has to release it once it is copied.
    FormatMessageW (FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                    code, 0, reinterpret_cast<wchar_t*> (&text), 0, nullptr);
    std::string said = text != nullptr ? utf8 (text) : "error " + std::to_string (code);
    LocalFree (text);
    // A message ending in ".\r\n" loses all three characters, so the error number follows the last
    // word.
    while (! said.empty() && (said.back() == '\n' || said.back() == '\r' || said.back() == ' ' || said.back() == '.'))
        said.pop_back();
    return said + " (error " + std::to_string (code) + ")";
}
} // namespace

ModuleLibrary::~ModuleLibrary() { unload(); }

bool ModuleLibrary::load (const std::string& path, std::string& error)
{
    // No dialog box for a missing library: the message goes back to the app instead.
    SetErrorMode (SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    handle = LoadLibraryW (wide (path).c_str());
    if (handle != nullptr)
        return true;
    error = systemMessage (GetLastError());
    return false;
}

const char* ModuleLibrary::entryName() { return "InitDll"; }
bool ModuleLibrary::entryRequired() { return false; }

bool ModuleLibrary::enter (bool& missing)
{
    using Entry = bool (*)();
    auto entry = reinterpret_cast<Entry> (symbol (entryName()));
    missing = false;
    // No InitDll counts as entered, so unload still looks for ExitDll; an InitDll that returns
    // false leaves it uncalled.
    entered = entry == nullptr || entry();
    return entered;
}

void* ModuleLibrary::symbol (const char* name) const
{
    return handle != nullptr ? reinterpret_cast<void*> (GetProcAddress (static_cast<HMODULE> (handle), name)) : nullptr;
}

void ModuleLibrary::unload()
{
    if (handle == nullptr)
        return;
    if (entered)
        if (auto exitFunction = reinterpret_cast<bool (*)()> (symbol ("ExitDll")))
            exitFunction();
    entered = false;
    FreeLibrary (static_cast<HMODULE> (handle));
    handle = nullptr;
}

std::vector<std::string> programArguments (int, char**)
{
    int count = 0;
    wchar_t** words = CommandLineToArgvW (GetCommandLineW(), &count);
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i)
        out.push_back (utf8 (words[i]));
    LocalFree (words);
    return out;
}

std::FILE* openForWriting (const std::string& path) { return _wfopen (wide (path).c_str(), L"wb"); }
} // namespace probe
