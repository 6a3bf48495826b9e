#include "platform/PluginProbe.h"

#include <windows.h>

namespace platform
{
juce::String vst3ModulePath (const juce::String& bundleName) { return "Contents/x86_64-win/" + bundleName + ".vst3"; }

ModuleKind hostModuleKind() { return { "PE", 0x8664, 64, "Windows" }; }

juce::File vst3ProbeProgram()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("ruzaviz-vst3-probe.exe");
}

juce::StringArray probeEnvironment()
{
    // What the system and a host's own libraries look for; none of the app's settings.
    static const char* const kept[] = { "ALLUSERSPROFILE", "APPDATA", "CommonProgramFiles", "CommonProgramFiles(x86)",
                                        "CommonProgramW6432", "COMPUTERNAME", "ComSpec", "HOMEDRIVE", "HOMEPATH",
                                        "LOCALAPPDATA", "NUMBER_OF_PROCESSORS", "OS", "PATH", "PATHEXT",
                                        "PROCESSOR_ARCHITECTURE", "ProgramData", "ProgramFiles", "ProgramFiles(x86)",
                                        "ProgramW6432", "PUBLIC", "SystemDrive", "SystemRoot", "TEMP", "TMP",
                                        "USERDOMAIN", "USERNAME", "USERPROFILE", "windir" };
    juce::StringArray out;
    if (auto* block = GetEnvironmentStringsW())
    {
        for (auto* e = block; *e != 0; e += wcslen (e) + 1)
        {
            const juce::String entry (e);
            const auto name = entry.upToFirstOccurrenceOf ("=", false, false);
            // The entries without a name ("=C:=C:\\...") hold each drive's current folder.
            bool keep = name.isEmpty();
            for (const char* k : kept)
                keep = keep || name.equalsIgnoreCase (k);
            if (keep)
                out.add (entry);
        }
        FreeEnvironmentStringsW (block);
    }
    // The system expects the block in the order of the names, ignoring case.
    out.sort (true);
    return out;
}

namespace
{
/** One argument as the C runtime's parser reads it back: quotes around it, and the
    backslashes before a quote (or the closing one) doubled. */
juce::String quoted (const juce::String& argument)
{
    juce::String out ("\"");
    int backslashes = 0;
    for (auto c : argument)
    {
        if (c == '\\')
        {
            ++backslashes;
            continue;
        }
        // Backslashes are held back until the next character shows whether they need doubling.
        // Before a quote, one backslash becomes 1 * 2 + 1 = 3, two for itself and one to escape
        // the quote; before another character the count is unchanged.
        out << juce::String::repeatedString ("\\", c == '"' ? backslashes * 2 + 1 : backslashes);
        backslashes = 0;
        out << juce::String::charToString (c);
    }
    // An argument ending in one backslash gets two here, or the closing quote would be read as
    // part of the text. An empty argument becomes a bare pair of quotes and so still counts as an
    // argument.
    out << juce::String::repeatedString ("\\", backslashes * 2) << "\"";
    return out;
}

// Owns one system handle. Both empty values are checked because CreateFileW reports failure with
// INVALID_HANDLE_VALUE and CreateJobObjectW with null.
struct Handle
{
    HANDLE h = nullptr;
    ~Handle()
    {
        if (h != nullptr && h != INVALID_HANDLE_VALUE)
            CloseHandle (h);
    }
};
} // namespace

ChildEnd runChild (const juce::File& program, const juce::StringArray& arguments, int timeLimitMs,
                   const std::function<bool()>& shouldStop)
{
    ChildEnd end;
    auto commandLine = quoted (program.getFullPathName());
    for (const auto& a : arguments)
        commandLine << " " << quoted (a);

    // The child and anything it starts live in one job, which ends them all when closed
    // and lets none of them leave it (no breakaway is allowed); a crash ends the child at
    // once instead of waiting on the system's error report.
    Handle job { CreateJobObjectW (nullptr, nullptr) };
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    if (job.h == nullptr || ! SetInformationJobObject (job.h, JobObjectExtendedLimitInformation, &limits, sizeof (limits)))
    {
        end.code = (int) GetLastError();
        return end;
    }

    // No handle of ours is inherited: the console the child gets (without a window) gives
    // it standard streams of its own.
    STARTUPINFOW startup {};
    startup.cb = sizeof (startup);
    PROCESS_INFORMATION process {};
    auto line = commandLine.toWideCharPointer();
    std::wstring writable (line, line + wcslen (line));
    writable.push_back (L'\0');
    std::wstring environment;
    for (const auto& entry : probeEnvironment())
    {
        environment += entry.toWideCharPointer();
        environment.push_back (L'\0');
    }
    environment.push_back (L'\0');
    if (! CreateProcessW (program.getFullPathName().toWideCharPointer(), writable.data(), nullptr, nullptr, FALSE,
                          CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT, environment.data(), nullptr,
                          &startup, &process))
    {
        end.code = (int) GetLastError();
        return end;
    }
    Handle processHandle { process.hProcess };
    Handle threadHandle { process.hThread };
    if (! AssignProcessToJobObject (job.h, process.hProcess))
    {
        TerminateProcess (process.hProcess, 1);
        WaitForSingleObject (process.hProcess, INFINITE);
        end.code = (int) GetLastError();
        return end;
    }
    ResumeThread (process.hThread);

    const auto waited = waitForChild ([&process]
                                      { return WaitForSingleObject (process.hProcess, 10) == WAIT_OBJECT_0; },
                                      timeLimitMs, shouldStop);
    const bool ended = waited == ChildEnd::Kind::exited;
    if (! ended)
        end.kind = waited;

    TerminateJobObject (job.h, 1);
    WaitForSingleObject (process.hProcess, INFINITE);
    if (ended)
    {
        DWORD code = 0;
        GetExitCodeProcess (process.hProcess, &code);
        // An unhandled exception ends a process with its code (0xC...); abort () with 3.
        const bool crashed = code >= 0xC0000000u || code == 3;
        end = { crashed ? ChildEnd::Kind::crashed : ChildEnd::Kind::exited, (int) code };
    }
    return end;
}
} // namespace platform
