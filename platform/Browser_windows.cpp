/*
 * Hands the address to the system's "open" action, which picks the program.
 */
#include "platform/Browser.h"

#include <windows.h>

#include <shellapi.h>

namespace platform
{
bool openInBrowser (const juce::String& address)
{
    auto result = (INT_PTR) ShellExecuteW (nullptr, L"open", address.toWideCharPointer(), nullptr, nullptr, SW_SHOWDEFAULT);
    // The returned handle is really a number; 32 and below are error codes.
    return result > 32;
}
} // namespace platform
