// The sample packages' VST3 module: a factory with one effect class whose component a
// host's scan (and the app's load check) can make: it initializes, has a stereo input
// and output and an audio processor that passes its input through. The tests build it
// again with SAMPLE_MODULE_BREAKAGE set, as modules that fail the scan, or misbehave in
// it, in each of the ways a host meets:
//   1 its entry function aborts    2 its entry function never returns
//   3 no GetPluginFactory symbol   4 a factory without a class
//   5 its entry starts a process that leaves for a session of its own and stays (on
//     Windows: one that asks to break away from the job, through rundll32)
//   6 its entry writes the descriptors (on Linux) and the environment it was given to
//     a file beside the module ("<module>.seen")
//   7 a factory whose class cannot be created
//   8 a component whose separate controller fails to initialize
//   9 its entry starts a process as 5 does, then never returns
// (a module that needs a missing library is this one linked to one the tests remove).
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#    include <string>
#    include <windows.h>
#else
#    include <dirent.h>
#    include <dlfcn.h>
#    include <string>
#    include <unistd.h>
// POSIX leaves declaring environ to the program; the environment dump below walks it up to its
// null entry.
extern char** environ;
#endif

#ifndef SAMPLE_MODULE_BREAKAGE
// An ordinary build sets nothing and gets 0, which matches none of the special cases below.
#    define SAMPLE_MODULE_BREAKAGE 0
#endif

#if defined(SAMPLE_MODULE_NEEDS_LIBRARY)
// The function lives in a separate library. The call in enterModule ties the module to that
// library when this macro is set.
extern "C" int ruzavizSampleDependency();
#endif

namespace
{
using namespace Steinberg;

// A TUID parameter decays to a pointer, so the size is taken from the type: 16 raw bytes, which
// may contain zeros and are no text.
bool sameId (const TUID a, const TUID b) { return std::memcmp (a, b, sizeof (TUID)) == 0; }

// The size is that of the whole field and must be at least 1. strncpy leaves no terminator when
// the text is too long, hence the last line: "Stereo" into 4 bytes gives "Ste".
void copyText (char8* to, const char* from, size_t size)
{
    std::strncpy (to, from, size - 1);
    to[size - 1] = 0;
}

// The factory lists classes by these ids and createInstance compares against them, so the two must
// differ; here just the last word does, 1 against 2.
constexpr TUID componentId = INLINE_UID (0x4F534B45, 0x4C53414D, 0x504C4530, 0x00000001);
constexpr TUID controllerId = INLINE_UID (0x4F534B45, 0x4C53414D, 0x504C4530, 0x00000002);
// getControllerClassId, countClasses and createInstance all read this one constant, so the class a
// component names is also one the factory lists and can make.
constexpr bool separateController = SAMPLE_MODULE_BREAKAGE == 8;

/** Counts its references as the SDK's own objects do, and goes with the last. */
template <typename Self>
struct Counted
{
    uint32 add() { return (uint32) ++count; }
    // The object may be gone after the delete, and the count with it, since the count is a member
    // of that object. The result is therefore kept in a local first.
    uint32 drop (Self* self)
    {
        const auto left = --count;
        if (left == 0)
            delete self;
        return (uint32) left;
    }
    // Starts at 1 because a new object already belongs to whoever made it; createInstance gives
    // that reference back.
    int count = 1;
};

// createInstance makes one only in the build with a separate controller, and there its initialize
// fails. The host thus meets an object that can be created and queried but not used.
class Controller final : public Vst::IEditController
{
public:
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        // The three interfaces form a single line of inheritance, so one pointer serves all three
        // ids.
        if (sameId (iid, FUnknown_iid) || sameId (iid, IPluginBase_iid) || sameId (iid, Vst::IEditController_iid))
        {
            // The caller owns a reference to what it receives and must release it.
            addRef();
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return refs.add(); }
    uint32 PLUGIN_API release() override { return refs.drop (this); }

    tresult PLUGIN_API initialize (FUnknown*) override { return SAMPLE_MODULE_BREAKAGE == 8 ? kResultFalse : kResultOk; }
    tresult PLUGIN_API terminate() override { return kResultOk; }

    tresult PLUGIN_API setComponentState (IBStream*) override { return kResultOk; }
    tresult PLUGIN_API setState (IBStream*) override { return kResultOk; }
    tresult PLUGIN_API getState (IBStream*) override { return kResultOk; }
    // With no parameters there is no valid id, which is why the lookups below answer
    // kInvalidArgument.
    int32 PLUGIN_API getParameterCount() override { return 0; }
    tresult PLUGIN_API getParameterInfo (int32, Vst::ParameterInfo&) override { return kInvalidArgument; }
    tresult PLUGIN_API getParamStringByValue (Vst::ParamID, Vst::ParamValue, Vst::String128) override { return kInvalidArgument; }
    tresult PLUGIN_API getParamValueByString (Vst::ParamID, Vst::TChar*, Vst::ParamValue&) override { return kInvalidArgument; }
    // Without a parameter range, plain and normalized values are the same, so both conversions
    // hand the value back.
    Vst::ParamValue PLUGIN_API normalizedParamToPlain (Vst::ParamID, Vst::ParamValue value) override { return value; }
    Vst::ParamValue PLUGIN_API plainParamToNormalized (Vst::ParamID, Vst::ParamValue value) override { return value; }
    Vst::ParamValue PLUGIN_API getParamNormalized (Vst::ParamID) override { return 0; }
    tresult PLUGIN_API setParamNormalized (Vst::ParamID, Vst::ParamValue) override { return kInvalidArgument; }
    tresult PLUGIN_API setComponentHandler (Vst::IComponentHandler*) override { return kResultOk; }
    // A null view tells the host that there is no editor to open.
    IPlugView* PLUGIN_API createView (FIDString) override { return nullptr; }

private:
    Counted<Controller> refs;
};

// Both interfaces derive from FUnknown, so the object holds two such bases. The single addRef and
// release override both, and one count covers the whole object whichever pointer the host holds.
class Component final : public Vst::IComponent, public Vst::IAudioProcessor
{
public:
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        // The casts pick the base whose function table the caller expects; a bare this stored as
        // void* would not be adjusted. FUnknown is always answered through IComponent, so the
        // identity pointer stays the same for one object.
        if (sameId (iid, FUnknown_iid) || sameId (iid, IPluginBase_iid) || sameId (iid, Vst::IComponent_iid))
            *obj = static_cast<Vst::IComponent*> (this);
        else if (sameId (iid, Vst::IAudioProcessor_iid))
            *obj = static_cast<Vst::IAudioProcessor*> (this);
        else
        {
            *obj = nullptr;
            return kNoInterface;
        }
        // Reached only after a match, so a refused query leaves the count alone.
        addRef();
        return kResultOk;
    }
    uint32 PLUGIN_API addRef() override { return refs.add(); }
    uint32 PLUGIN_API release() override { return refs.drop (this); }

    tresult PLUGIN_API initialize (FUnknown*) override { return kResultOk; }
    tresult PLUGIN_API terminate() override { return kResultOk; }

    tresult PLUGIN_API getControllerClassId (TUID classId) override
    {
        // Without a separate class the host gets no id to create, and queryInterface above offers
        // no IEditController either.
        if (! separateController)
            return kNotImplemented;
        std::memcpy (classId, controllerId, sizeof (TUID));
        return kResultOk;
    }
    tresult PLUGIN_API setIoMode (Vst::IoMode) override { return kResultOk; }
    // One audio bus in each direction and no event bus; getBusInfo accepts exactly these.
    int32 PLUGIN_API getBusCount (Vst::MediaType type, Vst::BusDirection) override { return type == Vst::kAudio ? 1 : 0; }
    tresult PLUGIN_API getBusInfo (Vst::MediaType type, Vst::BusDirection direction, int32 index, Vst::BusInfo& bus) override
    {
        // The direction needs no check because input and output are described alike; index 0 is
        // the one bus getBusCount reports.
        if (type != Vst::kAudio || index != 0)
            return kInvalidArgument;
        // Cleared first so that no field reaches the host with leftover bytes.
        std::memset (&bus, 0, sizeof (bus));
        bus.mediaType = type;
        bus.direction = direction;
        bus.channelCount = 2;
        // The bus name has 16-bit characters, so the text is widened one by one. sizeof counts the
        // terminator too: 7 elements for "Stereo".
        const char name[] = "Stereo";
        for (size_t i = 0; i < sizeof (name); ++i)
            bus.name[i] = (Vst::TChar) name[i];
        bus.busType = Vst::kMain;
        bus.flags = Vst::BusInfo::kDefaultActive;
        return kResultOk;
    }
    tresult PLUGIN_API getRoutingInfo (Vst::RoutingInfo&, Vst::RoutingInfo&) override { return kNotImplemented; }
    tresult PLUGIN_API activateBus (Vst::MediaType, Vst::BusDirection, int32, TBool) override { return kResultOk; }
    tresult PLUGIN_API setActive (TBool) override { return kResultOk; }
    tresult PLUGIN_API setState (IBStream*) override { return kResultOk; }
    tresult PLUGIN_API getState (IBStream*) override { return kResultOk; }

    tresult PLUGIN_API setBusArrangements (Vst::SpeakerArrangement* inputs, int32 numIns, Vst::SpeakerArrangement* outputs,
                                           int32 numOuts) override
    {
        // The counts are tested before the arrays are read, so a host that passes no buses and
        // null arrays gets kResultFalse without a read through null.
        return numIns == 1 && numOuts == 1 && inputs[0] == Vst::SpeakerArr::kStereo && outputs[0] == Vst::SpeakerArr::kStereo
                   ? kResultTrue
                   : kResultFalse;
    }
    tresult PLUGIN_API getBusArrangement (Vst::BusDirection, int32 index, Vst::SpeakerArrangement& arrangement) override
    {
        // The arrangement is fixed: it agrees with the two channels in getBusInfo and with the
        // only one setBusArrangements accepts.
        if (index != 0)
            return kInvalidArgument;
        arrangement = Vst::SpeakerArr::kStereo;
        return kResultOk;
    }
    // process reads the 32-bit buffers and copies floats, so 64-bit samples have to be refused
    // here.
    tresult PLUGIN_API canProcessSampleSize (int32 size) override { return size == Vst::kSample32 ? kResultTrue : kResultFalse; }
    // Input reaches the output within the same block, so nothing is delayed, and getTailSamples
    // has nothing left to report either.
    uint32 PLUGIN_API getLatencySamples() override { return 0; }
    tresult PLUGIN_API setupProcessing (Vst::ProcessSetup&) override { return kResultOk; }
    tresult PLUGIN_API setProcessing (TBool) override { return kResultOk; }
    tresult PLUGIN_API process (Vst::ProcessData& data) override
    {
        // A host may call with no buses, for instance just to pass parameter changes; that is a
        // success with nothing to copy.
        if (data.numInputs < 1 || data.numOutputs < 1 || data.inputs == nullptr || data.outputs == nullptr)
            return kResultOk;
        // Takes the smaller channel count so that neither buffer list is read past its end: 1 in
        // and 2 out copies channel 0 alone.
        const auto channels = data.inputs[0].numChannels < data.outputs[0].numChannels ? data.inputs[0].numChannels : data.outputs[0].numChannels;
        // A host may give the same buffer for input and output. That channel is already right, and
        // memcpy must not be given overlapping memory. Otherwise 512 samples copy 2048 bytes per
        // channel.
        for (int32 c = 0; c < channels; ++c)
            if (data.inputs[0].channelBuffers32[c] != data.outputs[0].channelBuffers32[c])
                std::memcpy (data.outputs[0].channelBuffers32[c], data.inputs[0].channelBuffers32[c], sizeof (float) * (size_t) data.numSamples);
        return kResultOk;
    }
    uint32 PLUGIN_API getTailSamples() override { return 0; }

private:
    Counted<Component> refs;
};

// A host counts the classes, reads each one's id and category, then passes an id to
// createInstance. The factory holds no data of its own, so these calls depend only on the build's
// settings.
class Factory : public IPluginFactory2
{
public:
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (sameId (iid, FUnknown_iid) || sameId (iid, IPluginFactory_iid) || sameId (iid, IPluginFactory2_iid))
        {
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    // One factory for the module's whole life, as the SDK's own is.
    uint32 PLUGIN_API addRef() override { return 1; }
    // The object has static storage, so a release that deleted it would free memory that new never
    // gave.
    uint32 PLUGIN_API release() override { return 1; }

    tresult PLUGIN_API getFactoryInfo (PFactoryInfo* info) override
    {
        std::memset (info, 0, sizeof (*info));
        copyText (info->vendor, "OSKEL AUDIO", sizeof (info->vendor));
        info->flags = PFactoryInfo::kUnicode;
        return kResultOk;
    }

    int32 PLUGIN_API countClasses() override
    {
        // The factory itself is still valid here; getClassInfo checks its index against this
        // count, so it then refuses every index.
        if (SAMPLE_MODULE_BREAKAGE == 4)
            return 0;
        return separateController ? 2 : 1;
    }

    tresult PLUGIN_API getClassInfo (int32 index, PClassInfo* info) override
    {
        // Going through countClasses keeps list and count in step: index 1 is refused in an
        // ordinary build and names the controller when that is separate.
        if (index < 0 || index >= countClasses())
            return kInvalidArgument;
        std::memset (info, 0, sizeof (*info));
        // The index picks both the id here and the category below by the same test; the two must
        // stay matched, or a host would ask for the wrong interface.
        std::memcpy (info->cid, index == 0 ? componentId : controllerId, sizeof (TUID));
        info->cardinality = PClassInfo::kManyInstances;
        copyText (info->category, index == 0 ? kVstAudioEffectClass : kVstComponentControllerClass, sizeof (info->category));
        copyText (info->name, "OSKEL Sample", sizeof (info->name));
        return kResultOk;
    }

    tresult PLUGIN_API getClassInfo2 (int32 index, PClassInfo2* info) override
    {
        // The index check and the shared fields come from getClassInfo, so both descriptions
        // agree. A bad index returns before info is touched.
        PClassInfo basic;
        if (getClassInfo (index, &basic) != kResultOk)
            return kInvalidArgument;
        std::memset (info, 0, sizeof (*info));
        std::memcpy (info->cid, basic.cid, sizeof (TUID));
        info->cardinality = basic.cardinality;
        // These copies rely on both structures giving category and name the same size; the text
        // was already terminated by copyText.
        std::memcpy (info->category, basic.category, sizeof (info->category));
        std::memcpy (info->name, basic.name, sizeof (info->name));
        copyText (info->subCategories, "Fx", sizeof (info->subCategories));
        copyText (info->vendor, "OSKEL AUDIO", sizeof (info->vendor));
        copyText (info->version, "1.0.0", sizeof (info->version));
        copyText (info->sdkVersion, "VST 3.7", sizeof (info->sdkVersion));
        return kResultOk;
    }

    // The class id arrives typed as text but is read as 16 raw bytes. The result is cleared first,
    // so each failing way out leaves null.
    tresult PLUGIN_API createInstance (FIDString cid, FIDString iid, void** obj) override
    {
        *obj = nullptr;
        FUnknown* made = nullptr;
        // In build 7 the class is still listed, but neither branch takes its id, so creation ends
        // in kNotImplemented. The cast names one of the component's two FUnknown bases, as a
        // direct conversion would be ambiguous.
        if (SAMPLE_MODULE_BREAKAGE != 7 && sameId (cid, componentId))
            made = static_cast<Vst::IComponent*> (new Component);
        else if (separateController && sameId (cid, controllerId))
            made = new Controller;
        if (made == nullptr)
            return kNotImplemented;
        // The new object starts at 1, a successful query makes it 2, and the release leaves 1 for
        // the caller. With an unknown interface the count stays 1, so the release deletes the
        // object and the refusal is returned.
        const auto answer = made->queryInterface (iid, obj);
        made->release();
        return answer;
    }
};

Factory factory;

#if (SAMPLE_MODULE_BREAKAGE == 5 || SAMPLE_MODULE_BREAKAGE == 9) && ! defined(_WIN32)
// The entry's own process returns from here and goes on loading; both forked processes end inside.
void leaveAProcessBehind()
{
    // The child starts the one that stays and ends at once, as a daemon's start does.
    const pid_t child = fork();
    if (child == 0)
    {
        if (fork() == 0)
        {
            // A forked child leads no process group, so setsid succeeds and gives it a session and
            // group of its own. A signal sent to the old group no longer reaches it.
            setsid();
            // 600 sleeps of one second, about ten minutes, so a process nobody ends still goes
            // away by itself.
            for (int i = 0; i < 600; ++i)
                sleep (1);
        }
        // Both forked processes leave through _exit, which skips the exit handlers and buffered
        // output they inherited as copies from the host.
        _exit (0);
    }
}
#endif

#if SAMPLE_MODULE_BREAKAGE == 6 && ! defined(_WIN32)
void writeWhatItWasGiven()
{
    Dl_info self {};
    // Looks up the file that contains this very function, which is the module and not the program
    // that loaded it.
    if (dladdr (reinterpret_cast<void*> (&writeWhatItWasGiven), &self) == 0 || self.dli_fname == nullptr)
        return;
    // The "w" replaces an earlier file; the "e" asks for close-on-exec, so a program started
    // meanwhile does not inherit this descriptor.
    std::FILE* out = std::fopen ((std::string (self.dli_fname) + ".seen").c_str(), "we");
    if (out == nullptr)
        return;
    // The descriptors as /proc names them ("3 socket:[1234]"), then the environment.
    if (DIR* fds = opendir ("/proc/self/fd"))
    {
        while (const dirent* entry = readdir (fds))
        {
            // Skips "." and "..", and the two descriptors opened here, since those were not given
            // by the host.
            if (entry->d_name[0] == '.' || atoi (entry->d_name) == dirfd (fds) || atoi (entry->d_name) == fileno (out))
                continue;
            // readlink writes no terminator. The zeroed buffer and the size less one keep the text
            // ended, at 511 bytes at most.
            char target[512] = {};
            const auto link = std::string ("/proc/self/fd/") + entry->d_name;
            if (readlink (link.c_str(), target, sizeof (target) - 1) < 0)
                target[0] = '?';
            std::fprintf (out, "fd %s %s\n", entry->d_name, target);
        }
        closedir (fds);
    }
    // Written even when /proc could not be opened; the file then has just these lines.
    for (char** e = environ; *e != nullptr; ++e)
        std::fprintf (out, "env %s\n", *e);
    std::fclose (out);
}
#endif

#if (SAMPLE_MODULE_BREAKAGE == 5 || SAMPLE_MODULE_BREAKAGE == 6) && defined(_WIN32)
std::wstring ownPath()
{
    HMODULE self = nullptr;
    // The flags make the pointer count as an address inside the module instead of a name, and take
    // no reference, so no FreeLibrary is due. A null handle would give the host program's path
    // below.
    GetModuleHandleExW (GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                        reinterpret_cast<LPCWSTR> (&ownPath), &self);
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW (self, path, MAX_PATH);
    return path;
}
#endif

#if SAMPLE_MODULE_BREAKAGE == 5 && defined(_WIN32)
void leaveAProcessBehind()
{
    // This module's own "Stay" through rundll32, first asking to leave the job.
    wchar_t system[MAX_PATH] = {};
    GetSystemDirectoryW (system, MAX_PATH);
    // Both paths are quoted because either may contain spaces; the name after the comma is the
    // export rundll32 calls.
    std::wstring line = L"\"" + std::wstring (system) + L"\\rundll32.exe\" \"" + ownPath() + L"\",Stay";
    // A job that does not allow breaking away makes the first CreateProcessW fail; the second try
    // then starts the process without asking.
    for (const DWORD flags : { (DWORD) (CREATE_BREAKAWAY_FROM_JOB | DETACHED_PROCESS), (DWORD) DETACHED_PROCESS })
    {
        STARTUPINFOW startup {};
        startup.cb = sizeof (startup);
        PROCESS_INFORMATION process {};
        // CreateProcessW may write into its command line, so each try gets a fresh copy.
        std::wstring writable = line;
        if (CreateProcessW (nullptr, writable.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr, &startup, &process))
        {
            // Closing the handles does not end the process; it just gives up this side's hold on
            // it.
            CloseHandle (process.hThread);
            CloseHandle (process.hProcess);
            // Until it runs, so that the check ends a process that is really there.
            const auto stayed = ownPath() + L".stayed";
            // Stay creates the file once it runs. The wait ends then, or after 200 times 50 ms,
            // ten seconds.
            for (int i = 0; i < 200 && GetFileAttributesW (stayed.c_str()) == INVALID_FILE_ATTRIBUTES; ++i)
                Sleep (50);
            return;
        }
    }
}
#endif

#if SAMPLE_MODULE_BREAKAGE == 6 && defined(_WIN32)
void writeWhatItWasGiven()
{
    const auto file = CreateFileW ((ownPath() + L".seen").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    if (auto* block = GetEnvironmentStringsW())
    {
        // The block is a run of terminated strings closed by an empty one. "A=1" moves e on by 4
        // characters, its terminator included.
        for (auto* e = block; *e != 0; e += wcslen (e) + 1)
        {
            char line[4096];
            // The length -1 includes the terminator in the conversion. A variable that does not
            // fit gives 0 and is left out.
            const int n = WideCharToMultiByte (CP_UTF8, 0, e, -1, line, (int) sizeof (line) - 6, nullptr, nullptr);
            if (n <= 0)
                continue;
            std::string text = "env " + std::string (line) + "\n";
            DWORD written = 0;
            WriteFile (file, text.data(), (DWORD) text.size(), &written, nullptr);
        }
        // Needs the pointer the system returned, which is why the loop moves a separate one.
        FreeEnvironmentStringsW (block);
    }
    CloseHandle (file);
}
#endif

// Runs inside the host's load call, and its result becomes the entry function's answer. The
// preprocessor keeps just the branch for this build, so an ordinary module goes straight to the
// return.
bool enterModule()
{
#if SAMPLE_MODULE_BREAKAGE == 1
    std::abort();
#elif SAMPLE_MODULE_BREAKAGE == 2
    for (;;)
#    if defined(_WIN32)
        Sleep (1000);
#    else
        sleep (1);
#    endif
#elif SAMPLE_MODULE_BREAKAGE == 5
    leaveAProcessBehind();
#elif SAMPLE_MODULE_BREAKAGE == 9 && ! defined(_WIN32)
    // Has to come before the loop, which does not return.
    leaveAProcessBehind();
    for (;;)
        sleep (1);
#elif SAMPLE_MODULE_BREAKAGE == 6
    writeWhatItWasGiven();
#endif
#if defined(SAMPLE_MODULE_NEEDS_LIBRARY)
    // The module reports a failed entry unless the library's function answers 0.
    return ruzavizSampleDependency() == 0;
#else
    return true;
#endif
}
} // namespace

// Hosts look these entry points up by plain name, so C++ name mangling must be off.
extern "C"
{
#if defined(_WIN32)
    SMTG_EXPORT_SYMBOL bool InitDll()
    {
        return enterModule();
    }
    SMTG_EXPORT_SYMBOL bool ExitDll() { return true; }
#    if SAMPLE_MODULE_BREAKAGE == 5
    // What the process the entry starts runs: it stays, as a plug-in's helper might.
    SMTG_EXPORT_SYMBOL void CALLBACK Stay (HWND, HINSTANCE, LPSTR, int)
    {
        // The file's existence is the signal leaveAProcessBehind waits for, so it is made before
        // the sleep and its handle closed at once.
        CloseHandle (CreateFileW ((ownPath() + L".stayed").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        // 600000 ms, ten minutes, like the process left behind on the other platforms.
        Sleep (600000);
    }
#    endif
#else
    // The argument is the host's handle to the library; it goes unused, as the code that needs the
    // module's path finds it through dladdr.
    SMTG_EXPORT_SYMBOL bool ModuleEntry (void*)
    {
        return enterModule();
    }
    SMTG_EXPORT_SYMBOL bool ModuleExit() { return true; }
#endif

#if SAMPLE_MODULE_BREAKAGE != 3
    // Build 3 leaves this out while its entry still succeeds, so the host fails at the symbol
    // lookup and not at the load.
    SMTG_EXPORT_SYMBOL IPluginFactory* PLUGIN_API GetPluginFactory()
    {
        return &factory;
    }
#endif
}
