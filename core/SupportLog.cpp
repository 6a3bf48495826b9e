#include "core/SupportLog.h"

#include "platform/FileModes.h"
#include "platform/LocalFiles.h"
#include "platform/UserState.h"

namespace core
{
namespace
{
juce::CriticalSection& logLock()
{
    static juce::CriticalSection lock;
    return lock;
}
} // namespace

juce::File SupportLog::file()
{
    const auto folder = platform::userStateFolder();
    return folder == juce::File() ? juce::File() : folder.getChildFile ("ruzaviz.log");
}

void SupportLog::add (const juce::String& event)
{
    // The time is formatted under the lock too: the C library's time zone state, which
    // the formatting reads and refreshes, is one for the whole process.
    const juce::ScopedLock sl (logLock());
    const auto line = juce::Time::getCurrentTime().toISO8601 (true) + " "
                      + event.replaceCharacters ("\r\n", "  ") + "\n";
    const auto log = file();
    if (log == juce::File())
        return;
    if (! log.getParentDirectory().isDirectory() && ! platform::createPrivateFolder (log.getParentDirectory()))
        return;
    if (log.getSize() + (juce::int64) line.getNumBytesAsUTF8() > rotateAtBytes)
        log.moveFileTo (log.withFileExtension ("log.1"));
    platform::appendWhole (log, line.toRawUTF8(), line.getNumBytesAsUTF8());
}

void SupportLog::request (const char* method, const juce::String& address, int status)
{
    auto path = juce::URL (address).getSubPath (false);
    path = "/" + path.upToFirstOccurrenceOf ("?", false, false).upToFirstOccurrenceOf ("#", false, false);
    add (juce::String ("request ") + method + " " + path + " status " + juce::String (status));
}
} // namespace core
