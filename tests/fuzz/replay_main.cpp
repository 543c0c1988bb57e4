// Runs a fuzz target over files and folders of inputs, for builds
// without libFuzzer: the seed corpus and the regression cases become
// ordinary tests.

#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// The second function comes from the fuzz target linked with this file; the first may come from
// there or from the weak default below.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

    // Walks folders recursively and appends every path that is not a folder. A missing path is
    // reported and skipped.
    void collect(const std::string& path, std::vector<std::string>& files) {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) {
            std::fprintf(stderr, "no such input: %s\n", path.c_str());
            return;
        }
        if (!S_ISDIR(info.st_mode)) {
            files.push_back(path);
            return;
        }
        if (DIR* dir = ::opendir(path.c_str())) {
            while (const dirent* entry = ::readdir(dir)) {
                const std::string name = entry->d_name;
                // Without this test the recursion would go back into the same folder and its
                // parent without end.
                if (name != "." && name != "..")
                    collect(path + "/" + name, files);
            }
            ::closedir(dir);
        }
    }

}

// A target's own strong definition replaces this one at link time, so main can call it for every
// target.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int*, char***) {
    return 0;
}

int main(int argc, char** argv) {
    LLVMFuzzerInitialize(&argc, &argv);
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i)
        collect(argv[i], files);
    // A replay of nothing counts as a failure, so a wrong corpus path cannot pass as a test.
    if (files.empty()) {
        std::fprintf(stderr, "no inputs given\n");
        return 1;
    }
    for (const std::string& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        const std::string data = bytes.str();
        // The return value is not needed: a violated rule aborts the process inside the target.
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    }
    std::printf("%zu inputs replayed\n", files.size());
    return 0;
}
