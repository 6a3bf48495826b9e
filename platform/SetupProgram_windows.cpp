#include "platform/SetupProgram.h"

#include <windows.h>

#include <shellapi.h>

namespace platform
{
bool startsAsProgram (const char (&head)[4]) { return head[0] == 'M' && head[1] == 'Z'; }

juce::String setupProgramFileName (const juce::String& version) { return "OSKEL AUDIO Ruzaviz Setup " + version + ".exe"; }

juce::File setupSignFile (const juce::File& program)
{
    return program == juce::File() ? juce::File() : program.getSiblingFile ("setup-started");
}

bool startSetupProgram (const juce::File& program, const juce::StringArray& switches)
{
    // A manifest for the other system names a setup program that cannot run here, and a
    // file the system would hand to some other program (a document, an archive) must never
    // be opened in its place.
    if (! program.existsAsFile() || ! looksLikeSetupProgram (program))
        return false;
    // The setup program runs elevated, with an environment of its own: where it writes that
    // it has begun comes as a switch, in quotes (the folder's name may hold blanks).
    auto parameters = switches.joinIntoString (" ") + " /SIGN=\"" + setupSignFile (program).getFullPathName() + "\"";
    auto result = (INT_PTR) ShellExecuteW (nullptr, nullptr, program.getFullPathName().toWideCharPointer(),
                                           parameters.toWideCharPointer(), nullptr, SW_SHOWDEFAULT);
    return result > 32;
}
} // namespace platform
