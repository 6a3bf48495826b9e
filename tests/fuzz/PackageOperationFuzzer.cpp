// The command line of the unattended package operations. Whatever the text, the
// operation prints one result ("OK " or "FAILED " first, a line break last) with
// the matching exit code, and changes nothing outside its sandbox.
#include "app/CommandLine.h"
#include "support/FuzzInput.h"
#include "support/FuzzSandbox.h"
#include "support/WriteGuard.h"

#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& box = FuzzSandbox::get();
    static bool once = [&]
    {
        box.work.setAsCurrentWorkingDirectory();
        return true;
    }();
    (void) once;
    box.makeBundle ("KV-Dust", "installed");

    const auto text = fuzzinput::textFromBytes (data, size);
    char* buffer = nullptr;
    size_t length = 0;
    auto* out = open_memstream (&buffer, &length);

    writeguard::allow ({ box.root.getFullPathName().toStdString() });
    writeguard::arm();
    const int code = app::runPackageOperation (text, out);
    const auto refused = writeguard::disarm();
    std::fclose (out);
    const std::string printed (buffer, length);
    std::free (buffer);

    for (auto& call : refused)
        std::fprintf (stderr, "refused: %s\n", call.c_str());
    fuzzinput::check (refused.empty(), "the operation tried to change something outside its sandbox", text);
    fuzzinput::check (code == 0 || code == 1, "an exit code other than 0 or 1");
    fuzzinput::check (printed.rfind (code == 0 ? "OK " : "FAILED ", 0) == 0, "the result line does not match the exit code", printed);
    fuzzinput::check (! printed.empty() && printed.back() == '\n', "the result line does not end in a line break", printed);
    return 0;
}
