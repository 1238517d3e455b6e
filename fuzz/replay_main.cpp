// Runs a fuzz target without libFuzzer: every file named on the command line,
// and every regular file inside a directory named there, goes through
// LLVMFuzzerTestOneInput once, in name order. Of the arguments starting with
// '-' (libFuzzer flags) only -malloc_limit_mb=N is understood: a single
// allocation above N MiB aborts, as under the fuzzer; the others are ignored.
// A fault aborts the process; an unreadable argument fails the run.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "allocation_watch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

bool runFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "replay: cannot read %s\n", path.c_str());
        return false;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::fprintf(stderr, "replay: %s (%zu bytes)\n", path.c_str(), bytes.size());
    // A copy of exactly the input's size, so that reads past it are caught.
    std::vector<uint8_t> exact(bytes);
    exact.shrink_to_fit();
    LLVMFuzzerTestOneInput(exact.empty() ? nullptr : exact.data(), exact.size());
    return true;
}

bool runPath(const std::string& path, int& count) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        std::fprintf(stderr, "replay: no such file or directory: %s\n", path.c_str());
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        ++count;
        return runFile(path);
    }
    DIR* dir = opendir(path.c_str());
    if (!dir) return false;
    std::vector<std::string> names;
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == ".." || name[0] == '.') continue;
        names.push_back(path + "/" + name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    bool ok = true;
    for (const std::string& name : names) {
        struct stat fst {};
        if (stat(name.c_str(), &fst) != 0 || !S_ISREG(fst.st_mode)) continue;
        ++count;
        ok = runFile(name) && ok;
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    bool ok = true;
    int count = 0;
    const char kLimitFlag[] = "-malloc_limit_mb=";
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], kLimitFlag, sizeof kLimitFlag - 1) == 0)
            fuzz::setAllocationLimit(size_t(std::strtoull(argv[i] + sizeof kLimitFlag - 1, nullptr, 10))
                                     << 20);
    }
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-') continue;
        ok = runPath(argv[i], count) && ok;
    }
    std::fprintf(stderr, "replay: %d input(s) run\n", count);
    return ok ? 0 : 1;
}
