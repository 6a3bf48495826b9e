#include "platform/SetupProgram.h"

#include "platform/FileModes.h"
#include "platform/Spawn_linux.h"

#include <string>
#include <unistd.h>

namespace platform
{
namespace
{
/** A program started by `spawnWatched`: its watcher's digits say how it ended. */
class WatchedSetup : public StartedSetup
{
public:
    explicit WatchedSetup (int descriptor) : word (descriptor) {}
    ~WatchedSetup() override { ::close (word); }

    State state() override
    {
        if (ended != State::running)
            return ended;
        char got[8];
        for (;;)
        {
            const auto n = ::read (word, got, sizeof (got));
            if (n > 0)
            {
                digits.append (got, (size_t) n);
                continue;
            }
            // The end of the file: the watcher has said all it will. Without digits (the
            // watcher killed) how the program ended cannot be told: the wait decides.
            if (n == 0 && ! digits.empty())
                ended = digits == "0" ? State::exitedOk : State::exitedFailed;
            return ended;
        }
    }

private:
    int word;
    std::string digits;
    State ended = State::running;
};
} // namespace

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

std::shared_ptr<StartedSetup> startSetupProgram (const juce::File& program, const juce::StringArray& switches)
{
    // A manifest for the other system names a setup program that cannot run here, and a
    // file the system would hand to some other program (a document, an archive) must never
    // be opened in its place.
    if (! program.existsAsFile() || ! looksLikeSetupProgram (program))
        return {};
    // The download arrives with the default mode and must be made runnable. Only a file's owner
    // may change its mode, so a file that someone else planted under the same name in a shared
    // temporary folder is never started.
    if (! restrictToOwner (program, true))
        return {};
    juce::StringArray argv;
    argv.add (program.getFullPathName());
    argv.addArray (switches);
    // Where it writes that it has begun: a folder only we may enter, so nobody else can
    // answer for it.
    // Watched, so that how it ended can be told: one that ends at once with a failure did
    // not begin, even when it never wrote a sign.
    const auto word = spawnWatched (argv, { "OSKEL_SETUP_SIGN=" + setupSignFile (program).getFullPathName() });
    if (word < 0)
        return {};
    return std::make_shared<WatchedSetup> (word);
}
} // namespace platform
