#include "core/SupportLog.h"

#include "platform/LocalFiles.h"
#include "platform/Platform.h"
#include "platform/UserState.h"

namespace
{
juce::CriticalSection& logLock()
{
    static juce::CriticalSection lock;
    return lock;
}
} // namespace

juce::File SupportLog::file() { return platform::userStateFolder().getChildFile ("ruzaviz.log"); }

void SupportLog::add (const juce::String& event)
{
    const auto line = juce::Time::getCurrentTime().toISO8601 (true) + " "
                      + event.replaceCharacters ("\r\n", "  ") + "\n";

    const juce::ScopedLock sl (logLock());
    const auto log = file();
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
