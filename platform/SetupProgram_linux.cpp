#include "platform/SetupProgram.h"

#include "platform/FileModes.h"
#include "platform/Spawn_linux.h"

namespace platform
{
bool startsAsProgram (const char (&head)[4])
{
    if (head[0] == '#' && head[1] == '!')
        return true;
    return head[0] == '\x7f' && head[1] == 'E' && head[2] == 'L' && head[3] == 'F';
}

juce::String setupProgramFileName (const juce::String& version) { return "OSKEL AUDIO Ruzaviz Setup " + version + ".run"; }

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
    // The download arrives with the default mode and must be made runnable. Only a file's owner
    // may change its mode, so a file that someone else planted under the same name in a shared
    // temporary folder is never started.
    if (! restrictToOwner (program, true))
        return false;
    juce::StringArray argv;
    argv.add (program.getFullPathName());
    argv.addArray (switches);
    // Where it writes that it has begun: a folder only we may enter, so nobody else can
    // answer for it.
    return spawnDetached (argv, { "OSKEL_SETUP_SIGN=" + setupSignFile (program).getFullPathName() });
}
} // namespace platform
