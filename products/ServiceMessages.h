#pragma once

namespace products
{
/** What the window says when the maker's service gives no usable answer, whether the
    catalogue or a package was asked for: the user sees one sentence for one cause. */
constexpr const char* serviceUnreachableMessage = "Couldn't reach OSKEL AUDIO. Check your internet connection.";
} // namespace products
