#pragma once

#include <juce_core/juce_core.h>
#include <sys/types.h>

namespace testsupport
{
/** A program running beside the test (a window, a virtual display), started without a
    shell. Its standard output and error go to files the test can read. Stopped by its
    process id when the object goes, if it has not ended by then. */
class StartedProcess
{
public:
    /** Extra environment entries are NAME=VALUE and replace inherited ones of that name. */
    StartedProcess (const juce::StringArray& argv, const juce::StringArray& extraEnv = {});
    ~StartedProcess();
    StartedProcess (const StartedProcess&) = delete;
    StartedProcess& operator= (const StartedProcess&) = delete;

    bool started() const { return pid > 0; }
    pid_t processId() const { return pid; }
    bool isRunning();
    /** Waits for the end; the exit code, or -1 when it did not end in time (or was killed). */
    int waitForExit (int timeoutMs);
    /** Asks the program to end (SIGTERM), then kills it if it does not within the time. */
    void stop (int graceMs = 3000);

    juce::String output() const { return outFile.loadFileAsString(); }
    juce::String errors() const { return errFile.loadFileAsString(); }

private:
    pid_t pid = -1;
    bool reaped = false;
    int status = 0;
    juce::File outFile, errFile;
};
} // namespace testsupport
