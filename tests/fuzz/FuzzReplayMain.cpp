// Stands in for libFuzzer's own main in the regular build: every file named on
// the command line (or found in a named folder) goes through the target once, so
// the seed corpus and every input that once crashed run as regression tests.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);
extern "C" __attribute__ ((weak)) int LLVMFuzzerInitialize (int* argc, char*** argv);

namespace
{
void collect (const std::string& path, std::vector<std::string>& files)
{
    struct stat info
    {
    };
    if (stat (path.c_str(), &info) != 0)
    {
        std::fprintf (stderr, "replay: cannot read %s\n", path.c_str());
        return;
    }
    if (! S_ISDIR (info.st_mode))
    {
        files.push_back (path);
        return;
    }
    if (auto* dir = opendir (path.c_str()))
    {
        std::vector<std::string> names;
        while (auto* entry = readdir (dir))
            if (entry->d_name[0] != '.')
                names.push_back (entry->d_name);
        closedir (dir);
        std::sort (names.begin(), names.end());
        for (auto& name : names)
            collect (path + "/" + name, files);
    }
}
} // namespace

int main (int argc, char** argv)
{
    if (LLVMFuzzerInitialize != nullptr)
        LLVMFuzzerInitialize (&argc, &argv);

    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] != '-')
            collect (argv[i], files);

    if (files.empty())
    {
        std::fprintf (stderr, "replay: no inputs\n");
        return 1;
    }

    for (auto& path : files)
    {
        std::ifstream in (path, std::ios::binary);
        std::vector<char> bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
        // A copy of exactly the input's length, so reading past its end is caught
        // by the sanitizers as it would be under libFuzzer.
        std::vector<uint8_t> data (bytes.begin(), bytes.end());
        std::fprintf (stderr, "replay: %s (%zu bytes)\n", path.c_str(), data.size());
        static uint8_t none = 0;
        LLVMFuzzerTestOneInput (data.empty() ? &none : data.data(), data.size());
    }
    std::printf ("replay: %zu inputs ran\n", files.size());
    return 0;
}
