/*
 * Sends each write to the target first, then counts it and, with hashing on, adds it to the
 * digest.
 */
#include "install/DigestingOutput.h"

namespace install
{
DigestingOutput::DigestingOutput (juce::OutputStream& target) : out (target), sha (std::make_unique<digest::Sha256>()) {}

DigestingOutput::~DigestingOutput() = default;

bool DigestingOutput::write (const void* data, size_t numBytes)
{
    if (! out.write (data, numBytes))
        return false;
    position += (juce::int64) numBytes;
    // A failed update does not fail the write; it sticks in the Sha256 and surfaces as an empty
    // hexDigest.
    if (hashing)
        sha->update (data, numBytes);
    return true;
}

void DigestingOutput::flush()
{
    out.flush();
}

juce::int64 DigestingOutput::getPosition()
{
    return position;
}

bool DigestingOutput::setPosition (juce::int64)
{
    return false;
}

juce::String DigestingOutput::hexDigest()
{
    return hashing ? sha->hexDigest() : juce::String();
}

void DigestingOutput::restart()
{
    // A finished or failed Sha256 cannot be reused, hence a new one.
    sha = std::make_unique<digest::Sha256>();
    position = 0;
}
} // namespace install
