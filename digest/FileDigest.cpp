/*
 * Feeds the file to Sha256 in 1 MiB blocks, so memory use stays the same whatever the file's size.
 */
#include "digest/FileDigest.h"

#include "digest/Sha256.h"

namespace digest
{
juce::String sha256OfFile (const juce::File& file)
{
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return {};

    Sha256 sha;
    constexpr size_t blockSize = 1 << 20;
    juce::HeapBlock<char> block (blockSize);
    for (;;)
    {
        auto n = in.read (block.get(), (int) blockSize);
        if (n < 0)
            return {};
        if (n == 0)
            break;
        if (! sha.update (block.get(), (size_t) n))
            return {};
    }
    // A failed read can return 0 just as the end does; the status tells them apart.
    if (in.getStatus().failed())
        return {};
    return sha.hexDigest();
}
} // namespace digest
