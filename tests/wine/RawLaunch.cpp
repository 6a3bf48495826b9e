// Starts a program with a command line given byte for byte, waits for it and
// returns its exit code. The Wine loader rebuilds a command line from its
// arguments (quoting them, one blank apiece), so tests of the program's own
// tokenising need this to control blanks, tabs and quotes exactly.
//
//   rawlaunch PROGRAM PARAMETERS   runs: "PROGRAM" PARAMETERS
//
// PARAMETERS is given as UTF-8 hexadecimal, so that no layer in between can
// change it. The standard handles are inherited, so the program's output
// reaches whoever reads ours.
#include <cstdio>
#include <string>
#include <windows.h>

static std::string fromHex (const wchar_t* hex)
{
    std::string bytes;
    for (const wchar_t* p = hex; p[0] != 0 && p[1] != 0; p += 2)
    {
        auto digit = [] (wchar_t c)
        { return c <= L'9' ? c - L'0' : (c | 0x20) - L'a' + 10; };
        bytes += (char) (digit (p[0]) * 16 + digit (p[1]));
    }
    return bytes;
}

int main()
{
    int argc = 0;
    auto** argv = CommandLineToArgvW (GetCommandLineW(), &argc);
    if (argv == nullptr || argc != 3)
    {
        std::fputs ("usage: rawlaunch PROGRAM HEX-PARAMETERS\n", stderr);
        return 125;
    }

    auto parameters = fromHex (argv[2]);
    std::wstring line = L"\"" + std::wstring (argv[1]) + L"\"";
    if (! parameters.empty())
    {
        int n = MultiByteToWideChar (CP_UTF8, 0, parameters.data(), (int) parameters.size(), nullptr, 0);
        std::wstring wide ((size_t) n, L'\0');
        MultiByteToWideChar (CP_UTF8, 0, parameters.data(), (int) parameters.size(), wide.data(), n);
        line += L" " + wide;
    }

    STARTUPINFOW startup {};
    startup.cb = sizeof (startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle (STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle (STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle (STD_ERROR_HANDLE);
    PROCESS_INFORMATION process {};
    if (! CreateProcessW (argv[1], line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process))
    {
        std::fprintf (stderr, "rawlaunch: cannot start the program (error %lu)\n", GetLastError());
        return 126;
    }
    WaitForSingleObject (process.hProcess, INFINITE);
    DWORD code = 127;
    GetExitCodeProcess (process.hProcess, &code);
    CloseHandle (process.hThread);
    CloseHandle (process.hProcess);
    return (int) code;
}
