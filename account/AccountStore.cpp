#include "account/AccountStore.h"

#include "core/SupportLog.h"
#include "files/FileReplace.h"
#include "platform/FileModes.h"
#include "platform/KnownFolders.h"
#include "platform/LocalFiles.h"
#include "platform/UserSeal.h"
#include "text/JsonText.h"

namespace account
{
namespace
{
// A record is a few hundred bytes; anything far larger is not one of ours, and
// reading it on every refresh would not be cheap.
constexpr size_t maxRecordBytes = 1 << 20;
} // namespace

AccountStore::AccountStore (std::function<juce::File()> locate)
    : locateFile (locate ? std::move (locate) : std::function<juce::File()> (&platform::accountStoreFile))
{
}

juce::File AccountStore::file() const
{
    return locateFile();
}

bool AccountStore::read (juce::String& recordText) const
{
    recordText = {};
    // Only a regular file is read, so a FIFO or a device at the record's name cannot
    // stall the window. A record others may read holds a secret: it is made private.
    juce::MemoryBlock sealed, data;
    const auto result = platform::readRegularFile (file(), maxRecordBytes, sealed, true);
    if (result == platform::FileRead::foreign)
    {
        if (! foreignLogged.exchange (true))
            core::SupportLog::add ("account record refused: its file belongs to another user; logged out");
        return false;
    }
    if (result != platform::FileRead::read || sealed.isEmpty())
        return false;
    if (! platform::unprotectForUser (sealed, data))
        return false;
    recordText = juce::String::fromUTF8 (static_cast<const char*> (data.getData()), (int) data.getSize());
    foreignLogged = false;
    return recordText.isNotEmpty();
}

juce::var AccountStore::record() const
{
    juce::String text;
    return read (text) ? jsontext::parse (text) : juce::var();
}

bool AccountStore::write (const juce::String& recordText)
{
    auto f = file();
    if (f == juce::File())
        return false;
    auto folder = f.getParentDirectory();
    if (! folder.isDirectory() && ! platform::createPrivateFolder (folder))
        return false;

    juce::MemoryBlock data (recordText.toRawUTF8(), recordText.getNumBytesAsUTF8()), sealed;
    if (! platform::protectForUser (data, sealed))
        return false;
    return files::replaceFileContent (f, sealed.getData(), sealed.getSize(), true);
}

bool AccountStore::remove()
{
    auto f = file();
    return f == juce::File() || ! f.exists() || f.deleteFile();
}
} // namespace account
