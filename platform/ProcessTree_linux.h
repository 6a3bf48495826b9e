#pragma once

#include <sys/types.h>
#include <vector>

/** For the Linux halves, and for the load check's probe, which shares this file: it
    stands on the C library alone. */
namespace platform
{
/** Every live process below `root` (children, theirs, and so on), found by the parent
    of each process in /proc, whatever its group or session: leaving those takes a
    process out of a group's kill, never out of its parent's tree. Zombies are left out;
    they end with their parent's wait. */
std::vector<pid_t> descendantsOf (pid_t root);

/** Stops every process below `root` and `root` itself, looking again until no new one
    appears (a stopped process starts no more), then kills them all. The caller still
    reaps `root`. */
void endProcessTree (pid_t root);
} // namespace platform
