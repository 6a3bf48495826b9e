#include "platform/SetupProgram.h"

#include <windows.h>

#include <shellapi.h>

namespace platform
{
namespace
{
/** The started process's handle, when the system gave one. */
class ProcessSetup : public StartedSetup
{
public:
    explicit ProcessSetup (HANDLE started) : process (started) {}
    ~ProcessSetup() override
    {
        if (process != nullptr)
            CloseHandle (process);
    }

    State state() override
    {
        DWORD code = 0;
        if (ended != State::running || process == nullptr || ! GetExitCodeProcess (process, &code) || code == STILL_ACTIVE)
            return ended;
        ended = code == 0 ? State::exitedOk : State::exitedFailed;
        return ended;
    }

private:
    HANDLE process;
    State ended = State::running;
};
} // namespace

bool startsAsProgram (const char (&head)[4]) { return head[0] == 'M' && head[1] == 'Z'; }

juce::String setupProgramFileName (const juce::String& version) { return "OSKEL AUDIO Ruzaviz Setup " + version + ".exe"; }

juce::File setupSignFile (const juce::File& program)
{
    return program == juce::File() ? juce::File() : program.getSiblingFile ("setup-started");
}

std::shared_ptr<StartedSetup> startSetupProgram (const juce::File& program, const juce::StringArray& switches)
{
    // A manifest for the other system names a setup program that cannot run here, and a
    // file the system would hand to some other program (a document, an archive) must never
    // be opened in its place.
    if (! program.existsAsFile() || ! looksLikeSetupProgram (program))
        return {};
    // The setup program runs elevated, with an environment of its own: where it writes that
    // it has begun comes as a switch, in quotes (the folder's name may hold blanks).
    auto parameters = switches.joinIntoString (" ") + " /SIGN=\"" + setupSignFile (program).getFullPathName() + "\"";
    const auto file = program.getFullPathName();
    SHELLEXECUTEINFOW info {};
    info.cbSize = sizeof (info);
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.lpFile = file.toWideCharPointer();
    info.lpParameters = parameters.toWideCharPointer();
    info.nShow = SW_SHOWDEFAULT;
    if (! ShellExecuteExW (&info))
        return {};
    return std::make_shared<ProcessSetup> (info.hProcess);
}
} // namespace platform
