// Without libFuzzer (any build but the fuzzing one), a fuzz target is this program: it runs
// the target once on every file of the folders and files it is given, the seed corpus and
// the inputs that once crashed or hung, so the normal test run replays them all.

#include "FuzzSupport.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

int main (int argc, char** argv)
{
    namespace fs = std::filesystem;
    int replayed = 0;
    for (int i = 1; i < argc; ++i)
    {
        std::vector<fs::path> files;
        if (fs::is_directory (argv[i]))
        {
            for (const auto& entry : fs::directory_iterator (argv[i]))
                if (entry.is_regular_file())
                    files.push_back (entry.path());
        }
        else if (fs::exists (argv[i]))
            files.emplace_back (argv[i]);

        for (const auto& file : files)
        {
            std::ifstream in (file, std::ios::binary);
            const std::vector<uint8_t> bytes{ std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
            std::cout << "replaying " << file.string() << " (" << bytes.size() << " bytes)" << std::endl;
            LLVMFuzzerTestOneInput (bytes.data(), bytes.size());
            ++replayed;
        }
    }
    // What the targets keep for the whole run goes before main returns (see FuzzSupport.h).
    fuzz::destroyPersistentObjects();
    std::cout << replayed << " inputs replayed\n";
    return 0;
}
