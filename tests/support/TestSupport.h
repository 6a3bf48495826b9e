#pragma once

#include <functional>
#include <juce_gui_basics/juce_gui_basics.h>
#include <string>
#include <vector>

namespace testsupport
{
/** Runs the message loop until the predicate holds or the time is up; returns the predicate's last value. */
bool pumpUntil (const std::function<bool()>& predicate, int timeoutMs = 30000);

/** Checks the condition every 50 ms, without running the message loop, until it holds or
    the time is up; returns its last value. For what other processes do. */
bool waitFor (const std::function<bool()>& condition, int timeoutMs = 30000);

/** Runs the message loop for the given time. */
void pump (int milliseconds);

/** Runs the message loop until every call posted before this one has been handled (or
    dropped by its guard); false when that took longer than the time given. */
bool pumpPosted (int timeoutMs = 30000);

/** Runs the message loop until a timer started now with `delayMs` has fired: by then every
    timer started before this call with no longer a delay has fired too, however busy the
    machine. For "this did not schedule that" checks; false when it took longer than
    `timeoutMs`. */
bool pumpPastTimers (int delayMs, int timeoutMs = 30000);

/** How many of this process's open file descriptors refer to `file` (the same device and
    inode). A thread that waits for a file lock keeps the file open all through its wait, so
    this tells a wait that has begun from one not reached yet or already given up. */
int openDescriptorsOf (const juce::File& file);

/** A fresh folder under the temporary folder, deleted with everything in it at the end of the scope. */
struct TempFolder
{
    TempFolder();
    ~TempFolder();
    juce::File file (const juce::String& relativePath) const { return folder.getChildFile (relativePath); }
    juce::File folder;
};

/** Sets (or, with a null value, unsets) an environment variable for one scope and restores it afterwards. */
struct ScopedEnv
{
    ScopedEnv (const char* name, const char* value);
    ~ScopedEnv();
    ScopedEnv (const ScopedEnv&) = delete;
    ScopedEnv& operator= (const ScopedEnv&) = delete;

private:
    std::string name, previous;
    bool hadPrevious = false;
};

/** The argument and environment arrays for starting a child process: this process's
    environment, with the NAME=VALUE entries of `extraEnv` replacing or adding variables.
    The arrays point into the strings, so the object stays where it was made. */
struct ChildCommandLine
{
    ChildCommandLine (const juce::StringArray& arguments, const juce::StringArray& extraEnv);
    ChildCommandLine (const ChildCommandLine&) = delete;
    ChildCommandLine& operator= (const ChildCommandLine&) = delete;

    std::vector<std::string> args, envs;
    std::vector<char*> argv, envp;
};

/** Result of running a program to its end. */
struct ProcessResult
{
    int exitCode = -1;
    std::string out, err;
    bool finished = false;
};

/** Runs a program with arguments (no shell), capturing both streams; extra environment entries are NAME=VALUE. */
ProcessResult runProcess (const juce::StringArray& argv, const juce::StringArray& extraEnv = {},
                          int timeoutMs = 60000, const juce::File& workingDir = {});

/** The path on the web site where this system's program asks for its update manifest. */
std::string updateManifestPath();

/** Writes `text` as `file` and its detached signature beside it ("<file>.sig"), made with
    the development key unless `privateKeyPem` names another: a manifest as a release
    publishes it. */
bool writeSignedFile (const juce::File& file, const juce::String& text, const std::string& privateKeyPem = {});

/** A setup program made by scripts/dist with its manifest "diradoz-linux.json" beside it:
    of this build, or of its twin one patch newer. */
struct SetupRelease
{
    juce::String version;
    juce::File program, manifest;
};
SetupRelease currentSetup();
SetupRelease nextSetup();

/** The built application executable. */
juce::File appExecutable();

/** The source tree, for fixtures. */
juce::File sourceDir();
} // namespace testsupport
