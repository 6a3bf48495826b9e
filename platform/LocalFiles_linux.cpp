/*
 * Reads, appends, creates and renames local files on Linux. Both ways of reading start from
 * Descriptor::openRegular and then judge the file by the info that came with the opened
 * descriptor, so a path swapped afterwards changes nothing. readLocalFile fills a memory block
 * under a rule, while openLocalFile moves the descriptor into a stream that outlives the call. New
 * files and folders come from calls that fail when the name is taken. Failures are sorted by
 * errno, so no other call may come between a failed call and that test.
 */
#include "platform/LocalFiles.h"

#include "platform/Descriptor_linux.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace platform
{
namespace
{
/** A regular file opened by `openLocalFile`, read through its descriptor. */
class DescriptorStream : public juce::InputStream
{
public:
    // Takes over the descriptor, whose offset must be at the start of the file because position
    // begins at 0.
    DescriptorStream (Descriptor opened, juce::int64 size) : in (std::move (opened)), length (size) {}

    juce::int64 getTotalLength() override { return length; }
    bool isExhausted() override { return position >= length; }
    juce::int64 getPosition() override { return position; }

    bool setPosition (juce::int64 newPosition) override
    {
        // The descriptor's offset and position must move together; a failed seek leaves both as
        // they were. A position past the end is accepted, and read then asks for 0 bytes.
        if (::lseek (in.get(), (off_t) newPosition, SEEK_SET) < 0)
            return false;
        position = newPosition;
        return true;
    }

    // No further than the length it had when opened: a file that grows meanwhile never
    // passes its cap, and one that fails or shrinks ends short of its length.
    int read (void* destination, int maxBytes) override
    {
        // With length 10 and position 8, a request for 100 bytes becomes 2. At or past the end the
        // count is 0.
        const auto wanted = (size_t) juce::jlimit ((juce::int64) 0, (juce::int64) juce::jmax (0, maxBytes), length - position);
        for (;;)
        {
            auto n = ::read (in.get(), destination, wanted);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return 0;
            position += n;
            return (int) n;
        }
    }

private:
    Descriptor in;
    juce::int64 length = 0, position = 0;
};

// ENOTDIR means a part of the path is not a folder, so nothing can exist there either.
FileRead openFailure() { return errno == ENOENT || errno == ENOTDIR ? FileRead::missing : FileRead::unreadable; }
} // namespace

FileRead readLocalFile (const juce::File& file, const ReadRule& rule, juce::MemoryBlock& data)
{
    // Emptied first, so a caller never finds old bytes beside a result other than read.
    data.reset();
    if (file == juce::File())
        return FileRead::missing;
    struct stat info;
    auto in = Descriptor::openRegular (file, O_RDONLY | O_NOCTTY | (rule.followLink ? 0 : O_NOFOLLOW), 0, info);
    if (! in.isOpen())
        return openFailure();
    if (rule.makeOwnerOnly && info.st_uid != ::geteuid())
        return FileRead::foreign;
    if ((unsigned long long) info.st_size > rule.maxBytes && ! rule.headOnly)
        return FileRead::unreadable;
    // Mode 0644 has bits in 077 and becomes 0600; the owner's own bits stay as they are.
    if (rule.makeOwnerOnly && (info.st_mode & 077) != 0)
        ::fchmod (in.get(), info.st_mode & 0700);

    // The size can grow between the check and the read: the cap holds for what is read.
    const auto maxBytes = rule.maxBytes;
    data.setSize (maxBytes + 1);
    size_t total = 0;
    // The extra byte is a probe: with a cap of 4, a file that has grown to 6 gives a total of 5
    // and is refused below. With headOnly only 4 are asked for, so that test never trips.
    const size_t wanted = rule.headOnly ? maxBytes : maxBytes + 1;
    while (total < wanted)
    {
        // One read may deliver less than asked, so each goes in behind the bytes already there
        // until the end or the wanted count.
        auto n = ::read (in.get(), static_cast<char*> (data.getData()) + total, wanted - total);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            data.reset();
            return FileRead::unreadable;
        }
        if (n == 0)
            break;
        total += (size_t) n;
    }
    if (total > maxBytes)
    {
        data.reset();
        return FileRead::unreadable;
    }
    // Cuts the block down to what arrived; an empty file gives an empty block and still counts as
    // read.
    data.setSize (total);
    return FileRead::read;
}

std::unique_ptr<juce::InputStream> openLocalFile (const juce::File& file, juce::int64 maxBytes, FileRead& result)
{
    result = FileRead::missing;
    if (file == juce::File())
        return {};
    struct stat info;
    auto in = Descriptor::openRegular (file, O_RDONLY | O_NOCTTY, 0, info);
    if (! in.isOpen())
    {
        result = openFailure();
        return {};
    }
    result = FileRead::unreadable;
    if ((juce::int64) info.st_size > maxBytes)
        return {};
    result = FileRead::read;
    return std::make_unique<DescriptorStream> (std::move (in), (juce::int64) info.st_size);
}

bool isRegularFile (const juce::File& file)
{
    if (file == juce::File())
        return false;
    struct stat info;
    return Descriptor::openRegular (file, O_RDONLY | O_NOCTTY, 0, info).isOpen();
}

bool appendWhole (const juce::File& file, const void* data, size_t size)
{
    // Never through a link, and never blocked on something that is not a file.
    struct stat info;
    auto out = Descriptor::openRegular (file, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, 0600, info);
    // A short write counts as failure and is not continued, since a second write could land behind
    // another process's line.
    return out.isOpen() && ::write (out.get(), data, size) == (ssize_t) size;
}

juce::File createUniquePrivateFolder (const juce::File& parent, const juce::String& prefix)
{
    if (parent == juce::File())
        return {};
    auto pattern = parent.getChildFile (prefix + "XXXXXX").getFullPathName().toStdString();
    // mkdtemp replaces the six X characters inside the buffer itself, so it needs a writable copy,
    // and the folder's real name is read back from it.
    if (::mkdtemp (pattern.data()) == nullptr)
        return {};
    return juce::File (juce::String::fromUTF8 (pattern.c_str()));
}

bool createNewFile (const juce::File& file)
{
    if (file == juce::File())
        return false;
    // O_EXCL also fails on a link that points nowhere, so the file cannot come into being at a
    // link's target.
    Descriptor created (::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    return created.isOpen();
}

Exchange exchangePaths (const juce::File& a, const juce::File& b)
{
    if (::renameat2 (AT_FDCWD, a.getFullPathName().toRawUTF8(), AT_FDCWD, b.getFullPathName().toRawUTF8(), RENAME_EXCHANGE) == 0)
        return Exchange::done;
    // EINVAL comes from a file system without the flag, ENOSYS from a kernel without the call.
    return errno == EINVAL || errno == ENOSYS ? Exchange::unsupported : Exchange::failed;
}

bool renameNoReplace (const juce::File& from, const juce::File& to)
{
    const auto source = from.getFullPathName().toStdString(), target = to.getFullPathName().toStdString();
    if (::renameat2 (AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the flag: a plain rename replaces an empty folder or a
    // file, so it runs only when nothing is there.
    struct stat info;
    // lstat sees a dangling link as something present. Only ENOENT counts as absence; any other
    // error, such as a folder that may not be searched, stops the rename.
    return ::lstat (target.c_str(), &info) != 0 && errno == ENOENT && ::rename (source.c_str(), target.c_str()) == 0;
}
} // namespace platform
