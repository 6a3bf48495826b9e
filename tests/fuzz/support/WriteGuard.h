#pragma once

#include <string>
#include <vector>

/** Watches every call of this process that creates, changes or deletes a file
    system entry. While armed, a call whose resolved target (links followed the
    way the call itself follows them) lies outside the allowed folders is refused
    with EACCES and recorded, so a hostile input can neither escape nor damage
    the machine that fuzzes it. Unarmed, every call passes straight through. */
namespace writeguard
{
void allow (const std::vector<std::string>& folders);
void arm();

/** Disarms and returns the refused calls since `arm`, one "call path" each. */
std::vector<std::string> disarm();

/** The canonical form of a path whose parent exists: links in the folders resolved,
    the last part kept as it is. */
std::string canonicalParent (const std::string& path);
} // namespace writeguard
