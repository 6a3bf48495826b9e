#include "platform/Environment.h"

#include <windows.h>

#include <cstdio>
#include <io.h>

namespace platform
{
bool environmentVariableExists (const juce::String& name, juce::String& value)
{
    auto length = GetEnvironmentVariableW (name.toWideCharPointer(), nullptr, 0);
    if (length == 0)
    {
        value = {};
        return GetLastError() != ERROR_ENVVAR_NOT_FOUND;
    }
    juce::HeapBlock<wchar_t> buffer (length + 1, true);
    GetEnvironmentVariableW (name.toWideCharPointer(), buffer.get(), length);
    value = juce::String (buffer.get());
    return true;
}

void attachParentConsole()
{
    // A windowed program starts without standard streams. Only streams that are
    // not already a file, pipe or console are pointed at the parent's console, so
    // a redirection made by the caller always wins.
    static bool attached = false;
    if (attached || AttachConsole (ATTACH_PARENT_PROCESS) == 0)
        return;
    attached = true;
    auto isUnset = [] (FILE* stream)
    { return _fileno (stream) < 0 || _get_osfhandle (_fileno (stream)) < 0; };
    if (isUnset (stdout))
        std::freopen ("CONOUT$", "w", stdout);
    if (isUnset (stderr))
        std::freopen ("CONOUT$", "w", stderr);
}

#if JUCE_MINGW
// The framework attaches to the parent console before initialise() in its MSVC
// builds only; without this the command-line modes of a MinGW build print nowhere.
// A static initialiser of this file runs before WinMain, at the same point in the
// start-up as the framework's own attachment.
static const bool parentConsoleAttached = (attachParentConsole(), true);
#endif
} // namespace platform
