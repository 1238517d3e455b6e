// RAR 5 extraction throughput (bytes of output per second) and peak heap, in
// this library and in libarchive, on the same members in the same run.
//
// No RAR 5 fixture has a member of 16 MiB, and nothing here writes RAR 5, so
// the large members are made from real compressed data: the packed stream
// of a fixture member repeated until the output passes 16 MiB, its blocks
// unchanged except that only the last copy keeps the last-block flag. Each
// copy starts with its own tables and refers only to its own bytes, so the
// member decodes like one long file. Filter positions count from the member
// start, so an E8 copy filters differently from the first; the CRC in the
// header is therefore taken from a first decode by this library, and
// libarchive, which checks it, confirms it.
#include <archive.h>
#include <archive_entry.h>
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "heap_tracking.h"
#include "rar/rar.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr double kKiB = 1024.0;
constexpr size_t kTarget = 16u << 20;

Bytes load(const char* file) {
    std::ifstream f(std::string(RAR5_BENCH_FIXTURES) + "/" + file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool vint(const Bytes& b, size_t& p, uint64_t& v) {
    v = 0;
    for (unsigned i = 0; i < 10 && p < b.size(); ++i) {
        uint8_t x = b[p++];
        v |= uint64_t(x & 0x7F) << (7 * i);
        if (!(x & 0x80)) return true;
    }
    return false;
}

void putVint(Bytes& b, uint64_t v) {
    do {
        uint8_t x = v & 0x7F;
        v >>= 7;
        b.push_back(uint8_t(x | (v ? 0x80 : 0)));
    } while (v);
}

// The first compressed file header of a plain archive: its compression
// information, unpacked size and packed data.
struct Source {
    uint64_t compression = 0, unpacked = 0;
    Bytes packed;
};

bool firstCompressed(const Bytes& a, Source& s) {
    size_t p = 8;
    while (p + 6 < a.size()) {
        size_t q = p + 4;
        uint64_t size, type, flags, extra = 0, data = 0;
        if (!vint(a, q, size)) return false;
        size_t end = q + size_t(size);
        if (!vint(a, q, type) || !vint(a, q, flags)) return false;
        if ((flags & 1) && !vint(a, q, extra)) return false;
        if ((flags & 2) && !vint(a, q, data)) return false;
        if (end + data > a.size()) return false;
        if (type == 2) {
            uint64_t fileFlags, attr;
            if (!vint(a, q, fileFlags) || !vint(a, q, s.unpacked) || !vint(a, q, attr)) return false;
            if (fileFlags & 2) q += 4;
            if (fileFlags & 4) q += 4;
            if (!vint(a, q, s.compression)) return false;
            if ((s.compression >> 7) & 7) {
                s.packed.assign(a.begin() + long(end), a.begin() + long(end + data));
                return true;
            }
        }
        if (type == 5) return false;
        p = end + size_t(data);
    }
    return false;
}

// The stream repeated `copies` times, the last-block flag kept on the final copy only.
Bytes repeatStream(const Bytes& stream, size_t copies) {
    Bytes out;
    for (size_t c = 0; c < copies; ++c) {
        size_t at = out.size();
        out.insert(out.end(), stream.begin(), stream.end());
        if (c + 1 == copies) break;
        for (size_t p = at; p + 3 <= out.size();) {
            uint8_t& flags = out[p];
            unsigned n = ((flags >> 3) & 3) + 1;
            uint32_t size = 0;
            for (unsigned i = 0; i < n; ++i) size |= uint32_t(out[p + 2 + i]) << (8 * i);
            if (flags & 0x40) {
                flags &= uint8_t(~0x40);
                uint8_t sum = uint8_t(0x5A ^ flags);
                for (unsigned i = 0; i < n; ++i) sum ^= out[p + 2 + i];
                out[p + 1] = sum;
            }
            p += 2 + n + size;
        }
    }
    return out;
}

void putHeader(Bytes& a, uint64_t type, const Bytes& body, const Bytes* data) {
    Bytes rest;
    putVint(rest, type);
    putVint(rest, data ? 2 : 0);
    if (data) putVint(rest, data->size());
    rest.insert(rest.end(), body.begin(), body.end());
    Bytes h;
    putVint(h, rest.size());
    h.insert(h.end(), rest.begin(), rest.end());
    uint32_t crc = uint32_t(crc32(0, h.data(), uInt(h.size())));
    for (int i = 0; i < 4; ++i) a.push_back(uint8_t(crc >> (8 * i)));
    a.insert(a.end(), h.begin(), h.end());
    if (data) a.insert(a.end(), data->begin(), data->end());
}

struct Piece {
    std::string name;
    uint64_t compression, unpacked;
    Bytes packed;
    bool withCrc;
    uint32_t crc;
};

Bytes archiveOf(const std::vector<Piece>& pieces, bool solid) {
    Bytes a = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00};
    putHeader(a, 1, {uint8_t(solid ? 0x04 : 0)}, nullptr);
    for (const Piece& p : pieces) {
        Bytes body;
        putVint(body, p.withCrc ? 4 : 0);
        putVint(body, p.unpacked);
        putVint(body, 0x81A4);
        if (p.withCrc)
            for (int i = 0; i < 4; ++i) body.push_back(uint8_t(p.crc >> (8 * i)));
        putVint(body, p.compression);
        putVint(body, 1);
        putVint(body, p.name.size());
        body.insert(body.end(), p.name.begin(), p.name.end());
        putHeader(a, 2, body, &p.packed);
    }
    putHeader(a, 5, {0}, nullptr);
    return a;
}

struct Large {
    Bytes archive;
    uint64_t size = 0;
    std::string error;
};

// One member of at least 16 MiB; with `solid`, it continues a first member
// of half that size, which every extraction of it decodes first.
Large makeLarge(const char* file, bool solid) {
    Large l;
    Source s;
    if (!firstCompressed(load(file), s) || s.unpacked == 0) {
        l.error = std::string("no compressed member in ") + file;
        return l;
    }
    size_t copies = (kTarget + size_t(s.unpacked) - 1) / size_t(s.unpacked);
    uint64_t plain = s.compression & ~uint64_t(0x40);
    std::vector<Piece> pieces;
    if (solid)
        pieces.push_back({"first.bin", plain, s.unpacked * (copies / 2),
                          repeatStream(s.packed, copies / 2), false, 0});
    pieces.push_back({"big.bin", solid ? plain | 0x40 : plain, s.unpacked * copies,
                      repeatStream(s.packed, copies), false, 0});
    l.size = pieces.back().unpacked;
    // The CRCs come from a first decode without them.
    Bytes draft = archiveOf(pieces, solid);
    for (Piece& p : pieces) {
        uint8_t* out = nullptr;
        uint32_t size = 0;
        if (!rarGetFileMem(&out, &size, p.name.c_str(), draft.data(), draft.size(), "") ||
            size != p.unpacked) {
            std::free(out);
            l.error = "the repeated stream does not decode";
            return l;
        }
        p.crc = uint32_t(crc32(0, out, size));
        p.withCrc = true;
        std::free(out);
    }
    l.archive = archiveOf(pieces, solid);
    return l;
}

long long extractPelagic(const Bytes& a) {
    uint8_t* out = nullptr;
    uint32_t size = 0;
    if (!rarGetFileMem(&out, &size, "big.bin", a.data(), a.size(), "")) return -1;
    benchmark::DoNotOptimize(out);
    std::free(out);
    return size;
}

// libarchive's whole member into one block, as the library hands it out;
// members before it are skipped (decoded, in a solid archive).
long long extractLibarchive(const Bytes& a) {
    struct archive* ar = archive_read_new();
    archive_read_support_format_rar5(ar);
    long long result = -1;
    struct archive_entry* e = nullptr;
    bool found = false;
    if (archive_read_open_memory(ar, a.data(), a.size()) == ARCHIVE_OK) {
        while (archive_read_next_header(ar, &e) == ARCHIVE_OK) {
            if (std::strcmp(archive_entry_pathname(e), "big.bin") == 0) {
                found = true;
                break;
            }
            if (archive_read_data_skip(ar) != ARCHIVE_OK) break;
        }
    }
    if (found) {
        la_int64_t size = archive_entry_size(e);
        auto* out = static_cast<uint8_t*>(std::malloc(size_t(size > 0 ? size : 1)));
        la_int64_t done = 0;
        while (out && done < size) {
            la_ssize_t n = archive_read_data(ar, out + done, size_t(size - done));
            if (n <= 0) break;
            done += n;
        }
        // Reading on to the end makes libarchive check the CRC.
        uint8_t probe;
        if (out && done == size && archive_read_data(ar, &probe, 1) == 0) result = done;
        benchmark::DoNotOptimize(out);
        std::free(out);
    }
    archive_read_free(ar);
    return result;
}

void run(benchmark::State& state, const char* file, bool solid, long long (*extract)(const Bytes&)) {
    // Each case's archive is made once, for both readers.
    static Large cache[4];
    static std::pair<const char*, bool> keys[4];
    static int used = 0;
    Large* l = nullptr;
    for (int i = 0; i < used && !l; ++i)
        if (keys[i] == std::make_pair(file, solid)) l = &cache[i];
    if (!l && used < 4) {
        keys[used] = {file, solid};
        cache[used] = makeLarge(file, solid);
        l = &cache[used++];
    }
    if (!l || !l->error.empty()) {
        state.SkipWithError(l ? l->error.c_str() : "no room");
        return;
    }
    int64_t bytes = 0;
    for (auto _ : state) {
        long long n = extract(l->archive);
        if (n != (long long)l->size) {
            state.SkipWithError("extraction failed");
            return;
        }
        bytes += n;
    }
    state.SetBytesProcessed(bytes);
    long long n = 0;
    HeapUsage u = heapUsageDuring([&] { n = extract(l->archive); });
    state.counters["member_KiB"] = double(l->size) / kKiB;
    state.counters["packed_KiB"] = double(l->archive.size()) / kKiB;
    state.counters["peak_heap_KiB"] = double(u.peakBytes) / kKiB;
    state.counters["heap_beyond_member_KiB"] =
        double(u.peakBytes - std::min<size_t>(u.peakBytes, size_t(l->size))) / kKiB;
}

void registerAll() {
    struct Case {
        const char* label;
        const char* file;
        bool solid;
    } cases[] = {
        {"v50_e8_exe_16MiB", "junrar_rar5-e8.rar", false},
        {"v50_text_16MiB", "libarchive_test_read_format_rar5_blake2.rar", false},
        // 16 MiB continuing an 8 MiB member through a 128 KiB window.
        {"v50_e8_exe_solid_second_16MiB", "junrar_rar5-e8.rar", true},
    };
    for (const Case& c : cases) {
        benchmark::RegisterBenchmark((std::string(c.label) + "/pelagic").c_str(), run, c.file, c.solid,
                                     &extractPelagic)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string(c.label) + "/libarchive").c_str(), run, c.file,
                                     c.solid, &extractLibarchive)
            ->Unit(benchmark::kMillisecond);
    }
}

const int registered = (registerAll(), 0);

}  // namespace
