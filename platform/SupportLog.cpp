/*
 * Appends timestamped one-line events to a log in the user's state folder. request() boils a web
 * call down to method, path and status and passes it to add(), which makes the folder, moves a
 * full log aside and hands the finished line to appendWhole(). A failure on the way drops the line
 * silently, since add() reports nothing to its caller.
 */
#include "platform/SupportLog.h"

#include "platform/Platform.h"
#include "platform/UserState.h"

#if JUCE_WINDOWS
#    include <windows.h>
#else
#    include <fcntl.h>
#    include <sys/stat.h>
#    include <unistd.h>
#endif

namespace
{
juce::CriticalSection& logLock()
{
    static juce::CriticalSection lock;
    return lock;
}

/** One write of the whole line to the end of the file, so lines of several processes never mix. */
bool appendWhole (const juce::File& file, const juce::String& line)
{
    const auto* bytes = line.toRawUTF8();
    const auto size = std::strlen (bytes);
#if JUCE_WINDOWS
    auto handle = CreateFileW (file.getFullPathName().toWideCharPointer(), FILE_APPEND_DATA,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool ok = WriteFile (handle, bytes, (DWORD) size, &written, nullptr) && written == size;
    CloseHandle (handle);
    return ok;
#else
    // Never through a link, and never blocked on something that is not a file.
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0)
        return false;
    struct stat info;
    bool ok = ::fstat (fd, &info) == 0 && S_ISREG (info.st_mode);
    // A short write counts as failure and is not continued, as a second write could land after
    // another process's line.
    ok = ok && ::write (fd, bytes, size) == (ssize_t) size;
    ::close (fd);
    return ok;
#endif
}
} // namespace

juce::File SupportLog::file() { return platform::userStateFolder().getChildFile ("ruzaviz.log"); }

void SupportLog::add (const juce::String& event)
{
    // CR and LF each become a space, so an event stays on one line.
    const auto line = juce::Time::getCurrentTime().toISO8601 (true) + " "
                      + event.replaceCharacters ("\r\n", "  ") + "\n";

    // Held from the folder check to the write, so two threads of this process cannot both rotate.
    const juce::ScopedLock sl (logLock());
    const auto log = file();
    if (! log.getParentDirectory().isDirectory() && ! platform::createPrivateFolder (log.getParentDirectory()))
        return;
    // The new line counts too: with a limit of 100, a 90-byte log and an 11-byte line rotate
    // first.
    if (log.getSize() + (juce::int64) line.getNumBytesAsUTF8() > rotateAtBytes)
        log.moveFileTo (log.withFileExtension ("log.1"));
    appendWhole (log, line);
}

void SupportLog::request (const char* method, const juce::String& address, int status)
{
    // Query and fragment stay out of the log: v1/items?id=5#top is written as /v1/items.
    auto path = juce::URL (address).getSubPath (false);
    path = "/" + path.upToFirstOccurrenceOf ("?", false, false).upToFirstOccurrenceOf ("#", false, false);
    add (juce::String ("request ") + method + " " + path + " status " + juce::String (status));
}
