/*
 * Sorts the kinds of job failure into those that count as a damaged package and the rest, and
 * gives each kind a fixed text for the support log. Both functions look at the kind alone, so a
 * failure's code, status or text never changes the answer.
 */
#include "install/InstallJob.h"

namespace install
{
bool JobFailure::damaged() const
{
    switch (kind)
    {
        case Kind::tooLong:
        case Kind::contentRange:
        case Kind::transferCoding:
        case Kind::noDigest:
        case Kind::digestMismatch:
            return true;
        // Listed instead of using a default label, so a compiler's switch warning can point out a
        // new kind not yet sorted here.
        case Kind::none:
        case Kind::cancelled:
        case Kind::cantReach:
        case Kind::cantWrite:
        case Kind::interrupted:
        case Kind::notOwned:
        case Kind::serviceCode:
        case Kind::httpStatus:
        // A failed unpacking also has this kind, so it does not count as damage.
        case Kind::placement:
            break;
    }
    return false;
}

// The result is a string literal: valid for the whole run, never to be freed.
const char* JobFailure::logName (Kind kind)
{
    switch (kind)
    {
        case Kind::none:
            return "none";
        case Kind::cancelled:
            return "cancelled";
        case Kind::cantReach:
            return "no reply";
        case Kind::cantWrite:
            return "temporary file not written";
        case Kind::interrupted:
            return "interrupted";
        case Kind::notOwned:
            return "not owned";
        case Kind::serviceCode:
            return "service code";
        case Kind::httpStatus:
            return "http status";
        case Kind::tooLong:
            return "more bytes than announced";
        case Kind::contentRange:
            return "content-range not the rest of the file";
        case Kind::transferCoding:
            return "transfer coding refused";
        case Kind::noDigest:
            return "no digest over plain http";
        case Kind::digestMismatch:
            return "digest mismatch";
        case Kind::placement:
            return "placement";
    }
    // Reached only by a value outside the enumerators, such as a cast integer.
    return "unknown";
}
} // namespace install
