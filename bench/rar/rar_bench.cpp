// Extraction throughput from memory, in bytes of output per second.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "rar/rar.h"

namespace {

std::vector<uint8_t> load(const char* file) {
    std::ifstream f(std::string(RAR_BENCH_FIXTURES) + "/" + file, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Extracts the named members (all listed ones when none is named) per iteration.
void extractMembers(benchmark::State& state, const char* file, std::vector<std::string> names) {
    std::vector<uint8_t> archive = load(file);
    if (names.empty()) {
        RarListNode* list = nullptr;
        rarListFilesMem(archive.data(), archive.size(), &list);
        for (RarListNode* n = list; n; n = n->next) names.emplace_back(n->name);
        rarFreeList(list);
    }
    int64_t bytes = 0;
    for (auto _ : state) {
        for (const std::string& name : names) {
            uint8_t* data = nullptr;
            uint32_t size = 0;
            if (!rarGetFileMem(&data, &size, name.c_str(), archive.data(), archive.size(), "")) {
                state.SkipWithError(("cannot extract " + name).c_str());
                return;
            }
            benchmark::DoNotOptimize(data);
            bytes += size;
            std::free(data);
        }
    }
    state.SetBytesProcessed(bytes);
}

void registerAll() {
    struct Case {
        const char* label;
        const char* file;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"v20_AY_all87", "AY.RAR", {}},
        {"v20_stored_p0", "test_v2.rar", {"p0.bin"}},
        {"v20_method31_p1", "test_v2.rar", {"p1.bin"}},
        {"v20_method33_p3", "test_v2.rar", {"p3.bin"}},
        {"v20_method35_p5", "test_v2.rar", {"p5.bin"}},
        {"v20_audio3ch_pMM", "test_v2.rar", {"pMM.bin"}},
        {"v20_audio1ch_mm", "mm.rar", {"1.M"}},
        {"v20_1MiB_dict_Rar2", "Rar2.rar", {"exe\\test.exe", "jpg\\test.jpg", "????.txt"}},
        {"v20_solid_second", "test_v2solid5.rar", {"p5_solid.bin"}},
        {"v15_Rar15_all3", "Rar15.rar", {"EXE\\TEST.EXE", "JPG\\TEST.JPG", "TECT.TXT"}},
        {"v15_text", "Rar15.rar", {"TECT.TXT"}},
        // Fixed cost of one call: a 4-byte member.
        {"v20_tiny_member", "rar2-unix-owner.rar", {"file.txt"}},
    };
    for (const Case& c : cases) {
        benchmark::RegisterBenchmark(c.label, extractMembers, c.file, c.names)
            ->Unit(benchmark::kMicrosecond);
    }
}

const int registered = (registerAll(), 0);

}  // namespace
