/*
 * Calls the work directly in this process and returns its result unchanged.
 */
#include "probe/ProcessGuard.h"

namespace probe
{
int runGuarded (const std::function<int()>& work) { return work(); }
} // namespace probe
