#pragma once

#include <juce_core/juce_core.h>
#include <memory>

/** The downloaded setup program of a newer release: how it is named, recognised and
    started. */
namespace platform
{
/** True when the file begins as a program of this system does: "MZ" on Windows; an ELF
    executable or a script ("#!", as a self-extracting archive is) on Linux. */
bool looksLikeSetupProgram (const juce::File& program);

/** The same test on a file's first four bytes (zeros where the file was shorter). */
bool startsAsProgram (const char (&head)[4]);

/** File name of a downloaded setup program of the given version. */
juce::String setupProgramFileName (const juce::String& version);

/** The file a started setup program writes once it has unpacked and found that it can
    install: first line "started", or else the reason it gave up. Beside the program, in the
    private folder the download made; named to the setup program in OSKEL_SETUP_SIGN on
    Linux, with the switch /SIGN="FILE" on Windows. */
juce::File setupSignFile (const juce::File& program);

/** A started setup program, as far as the one who started it can follow it. */
class StartedSetup
{
public:
    enum class State
    {
        /** Also what a start the system gives no way to follow reads as. */
        running,
        exitedOk,
        exitedFailed
    };

    virtual ~StartedSetup() = default;

    /** Never waits. Once it has ended, it stays as it ended. */
    virtual State state() = 0;
};

/** Starts a downloaded setup program detached (never our child, never a zombie), in a
    session of its own, with each switch as one argument; null when it did not start, and
    at once when the file is not a program of this system. */
std::shared_ptr<StartedSetup> startSetupProgram (const juce::File& program, const juce::StringArray& switches);
} // namespace platform
