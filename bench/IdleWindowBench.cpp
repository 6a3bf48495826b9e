// What an idle main window costs: CPU time per minute and resident memory of the real
// window (logged in, six cards, catalogue loaded) next to a bare framework window of the
// same size, both measured in the same run on the same virtual display.
//
//   ruzaviz_bench_idle [--seconds N]
//
// Each window runs in a child process of its own, so the figures are the process's own
// (all its threads) and neither sees the other's libraries or caches. Without a DISPLAY a
// private Xvfb is started and stopped again.

#include <juce_gui_basics/juce_gui_basics.h>

#include <csignal>
#include <cstdio>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "account/AccountStore.h"
#include "tools/dev-service/DevService.h"
#include "ui/main/MainComponent.h"
#include "ui/style/Look.h"

// Handed to every spawned process, so whatever setenv changes beforehand reaches the children.
extern char** environ;

namespace
{
// Start-up work falls into this span and is left out of the CPU figure.
constexpr int warmUpMs = 6000;

// User plus system time since the process began, so a caller needs the difference of two readings.
// 1.25 s of user and 0.5 s of system time give 1.75.
double cpuSeconds()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return (double) usage.ru_utime.tv_sec + (double) usage.ru_utime.tv_usec / 1e6 + (double) usage.ru_stime.tv_sec
           + (double) usage.ru_stime.tv_usec / 1e6;
}

long residentKilobytes()
{
    juce::StringArray lines;
    lines.addLines (juce::File ("/proc/self/status").loadFileAsString());
    // From a line such as "VmRSS: 51234 kB" the text after the colon is trimmed and the number
    // parsed up to the unit, giving 51234. Without such a line the result is -1, which main takes
    // as no figure.
    for (auto& line : lines)
        if (line.startsWith ("VmRSS:"))
            return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
    return -1;
}

// The baseline: the same window size with no painting, timers or children of its own.
struct BareContent : juce::Component
{
    BareContent() { setSize (1120, 720); }
};

/** Shows one window, lets it settle, then measures `seconds` of idling. A real application
    object, as the program has, so the framework treats the display as the program does. */
struct IdleChild : juce::JUCEApplication
{
    IdleChild (juce::String kindToRun, int secondsToRun) : kind (kindToRun), seconds (secondsToRun) {}

    const juce::String getApplicationName() override { return "ruzaviz idle bench " + kind; }
    const juce::String getApplicationVersion() override { return "1"; }
    // With false, a second process of the same application name would hand over to the first and
    // end without measuring.
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String&) override
    {
        if (kind == "main")
        {
            // The look is in place before the main component is built; the bare window keeps the
            // framework's default.
            look = std::make_unique<Look>();
            juce::LookAndFeel::setDefaultLookAndFeel (look.get());
        }
        window = std::make_unique<juce::DocumentWindow> ("bench", juce::Colour (0xff0f0f11), 5, true);
        window->setUsingNativeTitleBar (true);
        // The window owns the content and takes its size, so both kinds are sized by their
        // content.
        if (kind == "main")
            window->setContentOwned (new MainComponent(), true);
        else
            window->setContentOwned (new BareContent(), true);
        window->setResizable (false, false);
        window->centreWithSize (window->getWidth(), window->getHeight());
        window->setVisible (true);

        juce::Timer::callAfterDelay (warmUpMs,
                                     [this]
                                     {
                                         before = cpuSeconds();
                                         juce::Timer::callAfterDelay (seconds * 1000, [this]
                                                                      { report(); });
                                     });
    }

    void report()
    {
        // Scaled to a minute whatever the run length: 0.3 s used in 30 s prints 0.6. The line
        // holds two numbers in the order that finish() scans them.
        const double used = cpuSeconds() - before;
        std::printf ("%.4f %ld\n", used * 60.0 / seconds, residentKilobytes());
        // Standard output is a pipe here and so is block-buffered; the flush hands the line over
        // before the application quits.
        std::fflush (stdout);
        quit();
    }

    void shutdown() override
    {
        // The window and its content go first, while the look they draw with still exists; the
        // default is then reset before the look itself is deleted.
        window.reset();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        look.reset();
    }

    void systemRequestedQuit() override { quit(); }

    juce::String kind;
    int seconds;
    double before = 0;
    std::unique_ptr<Look> look;
    std::unique_ptr<juce::DocumentWindow> window;
};

// The framework's factory is a plain function without arguments, so main leaves the child's
// settings here before it starts the application.
juce::String childKind;
int childSeconds = 60;

juce::JUCEApplicationBase* createChild() { return new IdleChild (childKind, childSeconds); }

// Looks the program up in PATH and returns its pid, or -1 when it could not be started. A negative
// `stdoutFd` leaves the child on this process's standard output.
pid_t spawn (const std::vector<std::string>& args, int stdoutFd)
{
    std::vector<char*> argv;
    // The pointers refer to the strings in `args`, which outlive the spawn call; the list has to
    // end with a null pointer.
    for (auto& a : args)
        argv.push_back (const_cast<char*> (a.c_str()));
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    if (stdoutFd >= 0)
        posix_spawn_file_actions_adddup2 (&actions, stdoutFd, 1);
    pid_t pid = -1;
    if (posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy (&actions);
    return pid;
}

/** Starts a private Xvfb and points DISPLAY at it; returns its pid. */
pid_t startVirtualDisplay()
{
    int fds[2];
    if (pipe (fds) != 0)
        return -1;
    // The pipe's write end is inherited under the same number, so that number can be passed as
    // text for Xvfb to report its display on.
    auto pid = spawn ({ "Xvfb", "-displayfd", std::to_string (fds[1]), "-screen", "0", "1280x800x24", "-nolisten",
                        "tcp" },
                      -1);
    // While this copy stayed open, the read below would never see the end of the pipe if Xvfb
    // failed to start.
    close (fds[1]);
    char buffer[32] = {};
    // Blocks until Xvfb reports, which also means it is ready. "99" and a newline become DISPLAY
    // ":99"; the byte held back keeps the text terminated.
    auto n = read (fds[0], buffer, sizeof (buffer) - 1);
    close (fds[0]);
    if (pid < 0 || n <= 0)
        return -1;
    setenv ("DISPLAY", (":" + juce::String (buffer).trim()).toRawUTF8(), 1);
    return pid;
}

struct Figures
{
    double cpuPerMinute = -1;
    long rssKb = -1;
};

struct Child
{
    pid_t pid = -1;
    int out = -1;
};

// Returns while the child is still running; the pipe's read end passes to the caller, and finish()
// closes it.
Child startChild (const std::string& self, const std::string& kind, int seconds)
{
    int fds[2];
    if (pipe (fds) != 0)
        return {};
    Child child;
    child.pid = spawn ({ self, "--child", kind, "--seconds", std::to_string (seconds) }, fds[1]);
    // Closed before another child starts, which would otherwise inherit it and hold back the end
    // of this child's output.
    close (fds[1]);
    child.out = fds[0];
    return child;
}

Figures finish (Child child)
{
    std::string text;
    char buffer[256];
    ssize_t n;
    // Reads to the end of the pipe, which comes when the child has exited, and only then collects
    // the process.
    while ((n = read (child.out, buffer, sizeof (buffer))) > 0)
        text.append (buffer, (size_t) n);
    close (child.out);
    int status = 0;
    waitpid (child.pid, &status, 0);

    Figures f;
    // Text that does not scan leaves the figures at -1; that, not the exit status, marks a failed
    // child.
    std::sscanf (text.c_str(), "%lf %ld", &f.cpuPerMinute, &f.rssKb);
    return f;
}
} // namespace

// Serves as both parent and child: with --child it becomes one measured window, otherwise it
// prepares the surroundings, starts two copies of itself and compares them.
int main (int argc, char** argv)
{
    int seconds = 60;
    juce::String kind;
    for (int i = 1; i + 1 < argc; ++i)
    {
        // Text that is not a number counts as 0 and becomes 1, so report() never divides by zero.
        if (juce::String (argv[i]) == "--seconds")
            seconds = juce::jmax (1, juce::String (argv[i + 1]).getIntValue());
        if (juce::String (argv[i]) == "--child")
            kind = argv[i + 1];
    }
    if (kind.isNotEmpty())
    {
        childKind = kind;
        childSeconds = seconds;
        juce::JUCEApplicationBase::createInstance = &createChild;
        return juce::JUCEApplicationBase::main (argc, (const char**) argv);
    }

    pid_t xvfb = -1;
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
    {
        xvfb = startVirtualDisplay();
        if (xvfb < 0)
        {
            std::fprintf (stderr, "no DISPLAY and Xvfb could not be started\n");
            return 1;
        }
    }

    // A private world: the window logs in to a loopback stand-in and installs nothing.
    auto world = juce::File::createTempFile ("ruzaviz-idle-bench");
    // createTempFile only picks an unused name, so the folder still has to be made.
    world.createDirectory();
    for (auto [name, sub] : { std::pair ("HOME", "home"), { "XDG_CONFIG_HOME", "config" }, { "XDG_DATA_HOME", "data" }, { "TMPDIR", "tmp" }, { "OSKEL_VST3_DIR", "vst3" } })
    {
        world.getChildFile (sub).createDirectory();
        setenv (name, world.getChildFile (sub).getFullPathName().toRawUTF8(), 1);
    }

    int status = 1;
    {
        devservice::DevService service;
        service.start();
        setenv ("OSKEL_API", service.baseUrl().c_str(), 1);
        setenv ("OSKEL_SITE", service.baseUrl().c_str(), 1);
        unsetenv ("OSKEL_DIRADOZ_MANIFEST");
        // Written once the environment points at the private folders and before the main child
        // starts, so that its window finds an account.
        account::AccountStore().write (service.makeLicenseText (devservice::Account()));

        std::printf ("Idle window for %d s after %d s to settle (1120 x 720, %s)\n", seconds, warmUpMs / 1000,
                     xvfb > 0 ? "private Xvfb" : "existing DISPLAY");
        const std::string self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString();
        // Both children run side by side, so a disturbance on the machine tends to touch both
        // figures.
        auto bareChild = startChild (self, "bare", seconds);
        auto mainChild = startChild (self, "main", seconds);
        // Waiting for the bare child first cannot stall the other, whose one short line fits in
        // the pipe.
        const auto bare = finish (bareChild);
        const auto main = finish (mainChild);

        if (bare.rssKb > 0 && main.rssKb > 0)
        {
            std::printf ("%-16s %14s %12s\n", "", "CPU s/minute", "RSS MB");
            std::printf ("%-16s %14.3f %12.1f\n", "bare window", bare.cpuPerMinute, bare.rssKb / 1024.0);
            std::printf ("%-16s %14.3f %12.1f\n", "main window", main.cpuPerMinute, main.rssKb / 1024.0);
            // A bare figure of zero prints a ratio of 0.00 instead of dividing by it; 0.090
            // against 0.060 prints 1.50.
            std::printf ("CPU ratio main/bare: %.2f (aim <= 1.5)   memory above bare: %.1f MB (aim <= 20)\n",
                         bare.cpuPerMinute > 0 ? main.cpuPerMinute / bare.cpuPerMinute : 0.0,
                         (main.rssKb - bare.rssKb) / 1024.0);
            // Success means both figures arrived; missing an aim does not change the exit code.
            status = 0;
        }
        else
        {
            std::fprintf (stderr, "a child did not report its figures\n");
        }
        service.stop();
    }

    world.deleteRecursively();
    // An existing DISPLAY leaves the pid at -1, and kill with -1 would signal every process this
    // user may signal.
    if (xvfb > 0)
    {
        kill (xvfb, SIGTERM);
        waitpid (xvfb, nullptr, 0);
    }
    return status;
}
