// PNG decoding of our own: a chunk reader over the bounded reader, the whole
// image data stream inflated at once with ISA-L or libdeflate (whichever is
// the faster on streams of its compression ratio; both check the zlib
// Adler-32), and the rows unfiltered straight into the texture block.
//
// The texture layout, 8-bit samples, rows bottom first:
// - grey (1 component): depths 1, 2 and 4 widened by bit replication, 16
//   scaled to 8 with rounding;
// - RGB and palette (3 components): palette entries looked up, 16 scaled;
//   a tRNS chunk is not turned into alpha;
// - grey with alpha (4 components): grey copied into red, green and blue;
// - RGB with alpha (4 components): 16 scaled to 8.
//
// Refusals and leniencies are libpng's (its defaults), so that a file loads
// or fails here as it did through libpng. Refused: a bad signature; a CRC
// mismatch in a critical chunk (ancillary chunks are skipped unread, as
// they carry nothing we use, and libpng only warns about theirs); IHDR
// after another critical chunk or after an ancillary chunk that libpng
// reads, twice, or invalid; an unknown critical chunk; a missing, second or
// malformed palette in a palette image, or a palette after the image data
// there; no image data, or image data split by another chunk before the
// rows are complete; a zlib stream that is corrupt, fails its Adler-32,
// ends before the last row or runs out of image data chunks before its end;
// a filter type above 4; a file that ends before IEND. Let go as libpng
// lets them go: data after the rows (its errors past the point where libpng
// stops looking included, see inflateLikeLibpng), image data chunks after
// the stream, palette indexes beyond the palette (black), a palette in a
// grey image.
#include "images/png_loader.h"

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "png_internal.h"
#include "support/byte_reader.h"
#include "support/checked.h"
#include "vfs/data_buffer.h"

namespace images::png {

namespace {

constexpr uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

constexpr uint32_t chunkType(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
           uint32_t(uint8_t(s[3]));
}
constexpr uint32_t kIHDR = chunkType("IHDR");
constexpr uint32_t kPLTE = chunkType("PLTE");
constexpr uint32_t kIDAT = chunkType("IDAT");
constexpr uint32_t kIEND = chunkType("IEND");

uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

bool isLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Bit 5 of the first type byte: set for ancillary chunks.
bool isCritical(uint32_t type) { return (type & 0x20000000u) == 0; }

// Blocks up to this size are granted to libpng whatever the file's size.
constexpr size_t kTextBlockFloor = size_t(4) << 20;

struct Chunk {
    uint32_t type = 0;
    uint32_t length = 0;
    const uint8_t* data = nullptr;
};

// Reads one chunk header and its data and CRC. A critical chunk's CRC is
// checked here; ancillary chunks are only required to be present.
Result readChunk(support::ByteReader& r, Chunk& c) {
    const uint8_t* head = r.take(8);
    if (!head) return Result::truncated;
    c.length = be32(head);
    c.type = be32(head + 4);
    if (c.length > 0x7FFFFFFFu) return Result::corruptData;
    for (int i = 4; i < 8; ++i)
        if (!isLetter(head[i])) return Result::corruptData;
    // libpng reads a tEXt chunk into a block of length + 1 bytes, and where
    // that block cannot be had (today's decoder refuses blocks above both
    // 4 MiB and the file's size) it gives the chunk up without reading its
    // data: the next chunk header is read where the data would begin. Such a
    // chunk can only come from a lying length; it is passed over the same way.
    if (c.type == chunkType("tEXt") && size_t(c.length) + 1 > kTextBlockFloor &&
        size_t(c.length) + 1 > r.size()) {
        c.length = 0;
        c.data = head + 8;
        return Result::ok;
    }
    c.data = r.take(c.length);
    const uint8_t* crc = r.take(4);
    if (!c.data || !crc) return Result::truncated;
    if (isCritical(c.type)) {
        uint32_t sum = uint32_t(libdeflate_crc32(0, head + 4, 4));
        sum = uint32_t(libdeflate_crc32(sum, c.data, c.length));
        if (sum != be32(crc)) return Result::corruptData;
    }
    return Result::ok;
}

struct Header {
    uint32_t width = 0;
    uint32_t height = 0;
    int depth = 0;
    int colourType = 0;
    bool interlaced = false;
    int channels = 0;    // samples per pixel in the file
    int components = 0;  // bytes per pixel in the texture
};

Result parseHeader(const Chunk& c, Header& h) {
    if (c.length != 13) return Result::corruptData;
    const uint8_t* p = c.data;
    h.width = be32(p);
    h.height = be32(p + 4);
    h.depth = p[8];
    h.colourType = p[9];
    if (h.width == 0 || h.height == 0 || h.width > 0x7FFFFFFFu || h.height > 0x7FFFFFFFu)
        return Result::corruptData;
    if (p[10] != 0 || p[11] != 0 || p[12] > 1) return Result::corruptData;
    h.interlaced = p[12] == 1;
    const int d = h.depth;
    const bool wide = d == 8 || d == 16;
    const bool any = d == 1 || d == 2 || d == 4 || wide;
    switch (h.colourType) {
        case 0:
            h.channels = 1;
            h.components = 1;
            if (!any) return Result::corruptData;
            break;
        case 2:
            h.channels = 3;
            h.components = 3;
            if (!wide) return Result::corruptData;
            break;
        case 3:
            h.channels = 1;
            h.components = 3;
            if (!any || d == 16) return Result::corruptData;
            break;
        case 4:
            h.channels = 2;
            h.components = 4;
            if (!wide) return Result::corruptData;
            break;
        case 6:
            h.channels = 4;
            h.components = 4;
            if (!wide) return Result::corruptData;
            break;
        default: return Result::corruptData;
    }
    return Result::ok;
}

// ---- row unfiltering ----

// Reconstructs one row in place of `dst` from the filtered bytes `src` and
// the reconstructed row above (`prior`, zeros for a pass's first row).
// Filters 0 to 4; false for any other type.
using Unfilter = void (*)(uint8_t filter, const uint8_t* src, const uint8_t* prior, uint8_t* dst,
                          size_t n);

// Written to compile to conditional moves: the choice is unpredictable.
inline int paeth(int a, int b, int c) {
    const int pa = std::abs(b - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + b - 2 * c);
    const int bOrC = pb <= pc ? b : c;
    return ((pa <= pb) & (pa <= pc)) ? a : bOrC;
}

// The one filter with no dependency along the row: vectorised by the
// compiler, in 32-byte registers where the processor has them.
#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target_clones("avx2", "default")))
#endif
void unfilterUp(const uint8_t* __restrict src, const uint8_t* __restrict prior,
                uint8_t* __restrict dst, size_t n) {
    for (size_t i = 0; i < n; ++i) dst[i] = uint8_t(src[i] + prior[i]);
}

template <int Bpp>
void unfilterScalar(uint8_t filter, const uint8_t* src, const uint8_t* prior, uint8_t* dst, size_t n) {
    switch (filter) {
        case 0: std::memcpy(dst, src, n); return;
        case 1:
            for (size_t i = 0; i < n; ++i) dst[i] = uint8_t(src[i] + (i >= Bpp ? dst[i - Bpp] : 0));
            return;
        case 2: unfilterUp(src, prior, dst, n); return;
        case 3:
            for (size_t i = 0; i < n; ++i)
                dst[i] = uint8_t(src[i] + ((i >= Bpp ? dst[i - Bpp] : 0) + prior[i]) / 2);
            return;
        default:
            for (size_t i = 0; i < n; ++i) {
                const int a = i >= Bpp ? dst[i - Bpp] : 0;
                const int c = i >= Bpp ? prior[i - Bpp] : 0;
                dst[i] = uint8_t(src[i] + paeth(a, prior[i], c));
            }
            return;
    }
}

#if defined(__SSE2__)
// Sub, average and Paeth depend on the pixel to the left, so they run one
// pixel at a time with the pixel's bytes side by side in a register (16-bit
// lanes for Paeth, whose distances need nine bits).
// A pixel of Bpp bytes into the low bytes of a register, assembled in
// general registers (a 3- or 6-byte memcpy would go through the stack and
// stall the load that follows). Wide loads and stores may take the bytes of
// the next pixel along: the stores are overwritten by that pixel, and the
// loads never go past the row (the last pixel uses the exact forms).
template <int Bpp>
inline __m128i loadExact(const uint8_t* p) {
    if constexpr (Bpp == 3) {
        uint16_t lo;
        std::memcpy(&lo, p, 2);
        return _mm_cvtsi32_si128(int(uint32_t(lo) | uint32_t(p[2]) << 16));
    } else if constexpr (Bpp == 6) {
        uint32_t lo;
        uint16_t hi;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + 4, 2);
        return _mm_cvtsi64_si128(int64_t(uint64_t(lo) | uint64_t(hi) << 32));
    } else if constexpr (Bpp <= 4) {
        uint32_t v = 0;
        std::memcpy(&v, p, Bpp);
        return _mm_cvtsi32_si128(int(v));
    } else {
        uint64_t v;
        std::memcpy(&v, p, 8);
        return _mm_cvtsi64_si128(int64_t(v));
    }
}

template <int Bpp>
inline void storeExact(uint8_t* p, __m128i x) {
    if constexpr (Bpp == 3) {
        const uint32_t v = uint32_t(_mm_cvtsi128_si32(x));
        const uint16_t lo = uint16_t(v);
        std::memcpy(p, &lo, 2);
        p[2] = uint8_t(v >> 16);
    } else if constexpr (Bpp == 6) {
        const uint64_t v = uint64_t(_mm_cvtsi128_si64(x));
        const uint32_t lo = uint32_t(v);
        const uint16_t hi = uint16_t(v >> 32);
        std::memcpy(p, &lo, 4);
        std::memcpy(p + 4, &hi, 2);
    } else if constexpr (Bpp <= 4) {
        const uint32_t v = uint32_t(_mm_cvtsi128_si32(x));
        std::memcpy(p, &v, Bpp);
    } else {
        const uint64_t v = uint64_t(_mm_cvtsi128_si64(x));
        std::memcpy(p, &v, 8);
    }
}

// The width the wide forms use: 4 bytes for 3-byte pixels, 8 for 6.
template <int Bpp>
constexpr int kWide = Bpp == 3   ? 4
                      : Bpp == 6 ? 8
                                 : Bpp;

template <int Bpp>
inline __m128i loadWide(const uint8_t* p) {
    return loadExact<kWide<Bpp>>(p);
}

template <int Bpp>
inline void storeWide(uint8_t* p, __m128i x) {
    storeExact<kWide<Bpp>>(p, x);
}

inline __m128i abs16(__m128i x) { return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x)); }

// One step of each filter on a pixel; `a` is the reconstructed pixel to the
// left (16-bit lanes for Paeth), `c` the prior row's pixel to the left.
struct SubStep {
    __m128i a;
    __m128i operator()(__m128i x, __m128i) {
        a = _mm_add_epi8(a, x);
        return a;
    }
};

struct AverageStep {
    __m128i a;
    __m128i operator()(__m128i x, __m128i b) {
        // floor((a + b) / 2): the rounded-up average less the lost bit.
        const __m128i lost = _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1));
        a = _mm_add_epi8(x, _mm_sub_epi8(_mm_avg_epu8(a, b), lost));
        return a;
    }
};

struct PaethStep {
    __m128i a, c;
    __m128i operator()(__m128i x8, __m128i b8) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i b = _mm_unpacklo_epi8(b8, zero);
        const __m128i bc = _mm_sub_epi16(b, c);
        const __m128i ac = _mm_sub_epi16(a, c);
        const __m128i pa = abs16(bc);
        const __m128i pb = abs16(ac);
        const __m128i pc = abs16(_mm_add_epi16(bc, ac));
        const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
        const __m128i useC = _mm_cmpgt_epi16(pb, pc);
        const __m128i bOrC = _mm_or_si128(_mm_and_si128(useC, c), _mm_andnot_si128(useC, b));
        const __m128i pred = _mm_or_si128(_mm_and_si128(notA, bOrC), _mm_andnot_si128(notA, a));
        a = _mm_and_si128(_mm_add_epi16(_mm_unpacklo_epi8(x8, zero), pred), _mm_set1_epi16(0xFF));
        c = b;
        return _mm_packus_epi16(a, zero);
    }
};

template <int Bpp, typename Step>
inline void runSteps(Step step, const uint8_t* src, const uint8_t* prior, uint8_t* dst, size_t n) {
    size_t i = 0;
    for (; i + kWide<Bpp> <= n - Bpp; i += Bpp)
        storeWide<Bpp>(dst + i, step(loadWide<Bpp>(src + i), loadWide<Bpp>(prior + i)));
    for (; i < n; i += Bpp)
        storeExact<Bpp>(dst + i, step(loadExact<Bpp>(src + i), loadExact<Bpp>(prior + i)));
}

template <int Bpp>
void unfilterSse(uint8_t filter, const uint8_t* src, const uint8_t* prior, uint8_t* dst, size_t n) {
    const __m128i zero = _mm_setzero_si128();
    switch (filter) {
        case 0: std::memcpy(dst, src, n); return;
        case 1: runSteps<Bpp>(SubStep{zero}, src, prior, dst, n); return;
        case 2: unfilterUp(src, prior, dst, n); return;
        case 3: runSteps<Bpp>(AverageStep{zero}, src, prior, dst, n); return;
        default: runSteps<Bpp>(PaethStep{zero, zero}, src, prior, dst, n); return;
    }
}

template <int Bpp>
constexpr Unfilter kUnfilter = unfilterSse<Bpp>;
#else
template <int Bpp>
constexpr Unfilter kUnfilter = unfilterScalar<Bpp>;
#endif

// One byte per pixel (grey, palette, depths below 8): the pixel to the left
// is carried in a register.
void unfilterBytes(uint8_t filter, const uint8_t* src, const uint8_t* prior, uint8_t* dst, size_t n) {
    switch (filter) {
        case 0: std::memcpy(dst, src, n); return;
        case 1: {
            unsigned a = 0;
            for (size_t i = 0; i < n; ++i) dst[i] = uint8_t(a = uint8_t(src[i] + a));
            return;
        }
        case 2: unfilterUp(src, prior, dst, n); return;
        case 3: {
            unsigned a = 0;
            for (size_t i = 0; i < n; ++i) dst[i] = uint8_t(a = uint8_t(src[i] + ((a + prior[i]) >> 1)));
            return;
        }
        default: {
            int a = 0, c = 0;
            for (size_t i = 0; i < n; ++i) {
                const int b = prior[i];
                a = uint8_t(src[i] + paeth(a, b, c));
                c = b;
                dst[i] = uint8_t(a);
            }
            return;
        }
    }
}

Unfilter unfilterFor(int bpp) {
    switch (bpp) {
        case 1: return unfilterBytes;
        case 2: return kUnfilter<2>;
        case 3: return kUnfilter<3>;
        case 4: return kUnfilter<4>;
        case 6: return kUnfilter<6>;
        default: return kUnfilter<8>;
    }
}

// Two rows at once, the second reconstructed from the first as that is
// made. Sub, average and Paeth wait on the pixel to the left at every step;
// two rows' chains of steps overlap where one row's alone would leave the
// processor waiting. Both filters are 1, 3 or 4 (see hasChain).
using UnfilterPair = void (*)(uint8_t filter1, uint8_t filter2, const uint8_t* src1, const uint8_t* src2,
                              const uint8_t* prior, uint8_t* dst1, uint8_t* dst2, size_t n);

bool hasChain(uint8_t filter) { return filter == 1 || filter == 3 || filter == 4; }

// The steps of one byte per pixel, the pixel to the left carried along.
struct SubByte {
    unsigned a;
    unsigned operator()(unsigned x, unsigned) { return a = (x + a) & 0xFF; }
};
struct AverageByte {
    unsigned a;
    unsigned operator()(unsigned x, unsigned b) { return a = (x + ((a + b) >> 1)) & 0xFF; }
};
struct PaethByte {
    int a, c;
    unsigned operator()(unsigned x, unsigned b) {
        a = (int(x) + paeth(a, int(b), c)) & 0xFF;
        c = int(b);
        return unsigned(a);
    }
};

template <typename F>
inline void withByteStep(uint8_t filter, F&& f) {
    switch (filter) {
        case 1: f(SubByte{0}); return;
        case 3: f(AverageByte{0}); return;
        default: f(PaethByte{0, 0}); return;
    }
}

void unfilterPairBytes(uint8_t filter1, uint8_t filter2, const uint8_t* src1, const uint8_t* src2,
                       const uint8_t* prior, uint8_t* dst1, uint8_t* dst2, size_t n) {
    withByteStep(filter1, [&](auto s1) {
        withByteStep(filter2, [&](auto s2) {
            for (size_t i = 0; i < n; ++i) {
                const unsigned r1 = s1(src1[i], prior[i]);
                dst1[i] = uint8_t(r1);
                dst2[i] = uint8_t(s2(src2[i], r1));
            }
        });
    });
}

#if defined(__SSE2__)
template <typename F>
inline void withStep(uint8_t filter, F&& f) {
    const __m128i zero = _mm_setzero_si128();
    switch (filter) {
        case 1: f(SubStep{zero}); return;
        case 3: f(AverageStep{zero}); return;
        default: f(PaethStep{zero, zero}); return;
    }
}

// The first row's pixel goes to the second row's step in the register it
// was made in; its wide lanes beyond the pixel meet only lanes of the second
// row's that are overwritten in turn.
template <int Bpp>
void unfilterPairSse(uint8_t filter1, uint8_t filter2, const uint8_t* src1, const uint8_t* src2,
                     const uint8_t* prior, uint8_t* dst1, uint8_t* dst2, size_t n) {
    withStep(filter1, [&](auto s1) {
        withStep(filter2, [&](auto s2) {
            size_t i = 0;
            for (; i + kWide<Bpp> <= n - Bpp; i += Bpp) {
                const __m128i r1 = s1(loadWide<Bpp>(src1 + i), loadWide<Bpp>(prior + i));
                storeWide<Bpp>(dst1 + i, r1);
                storeWide<Bpp>(dst2 + i, s2(loadWide<Bpp>(src2 + i), r1));
            }
            for (; i < n; i += Bpp) {
                const __m128i r1 = s1(loadExact<Bpp>(src1 + i), loadExact<Bpp>(prior + i));
                storeExact<Bpp>(dst1 + i, r1);
                storeExact<Bpp>(dst2 + i, s2(loadExact<Bpp>(src2 + i), r1));
            }
        });
    });
}

template <int Bpp>
constexpr UnfilterPair kUnfilterPair = unfilterPairSse<Bpp>;
#else
template <int Bpp>
void unfilterPairScalar(uint8_t filter1, uint8_t filter2, const uint8_t* src1, const uint8_t* src2,
                        const uint8_t* prior, uint8_t* dst1, uint8_t* dst2, size_t n) {
    unfilterScalar<Bpp>(filter1, src1, prior, dst1, n);
    unfilterScalar<Bpp>(filter2, src2, dst1, dst2, n);
}

template <int Bpp>
constexpr UnfilterPair kUnfilterPair = unfilterPairScalar<Bpp>;
#endif

UnfilterPair unfilterPairFor(int bpp) {
    switch (bpp) {
        case 1: return unfilterPairBytes;
        case 2: return kUnfilterPair<2>;
        case 3: return kUnfilterPair<3>;
        case 4: return kUnfilterPair<4>;
        case 6: return kUnfilterPair<6>;
        default: return kUnfilterPair<8>;
    }
}

// ---- sample conversion into the texture layout ----

// 16 to 8 bits, rounded to nearest: (v * 255 + 32767) / 65535, which for
// every 16-bit v is (v * 0xFF01 + 0x800000) >> 24.
inline uint8_t scale16(const uint8_t* p) {
    const uint32_t v = uint32_t(p[0]) << 8 | p[1];
    return uint8_t((v * 0xFF01u + 0x800000u) >> 24);
}

// `n` big-endian 16-bit samples scaled. The high half of v * 0xFF01 loses
// only bits that the added 0x800000 cannot carry out of, so eight samples go
// at a time in 16-bit lanes.
void scale16Row(const uint8_t* __restrict src, uint8_t* __restrict dst, size_t n) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i k = _mm_set1_epi16(short(0xFF01));
    const __m128i half = _mm_set1_epi16(0x80);
    const auto eight = [&](const uint8_t* p) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i v = _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
        return _mm_srli_epi16(_mm_add_epi16(_mm_mulhi_epu16(v, k), half), 8);
    };
    for (; i + 16 <= n; i += 16) {
        const __m128i lo = eight(src + 2 * i), hi = eight(src + 2 * i + 16);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(lo, hi));
    }
#endif
    for (; i < n; ++i) dst[i] = scale16(src + 2 * i);
}

struct Converter {
    const Header* h;
    // Red, green, blue in the first three bytes; entries beyond the file's
    // palette stay zero.
    uint32_t palette[256];

    // Converts `count` pixels of an unfiltered row. Palette indexes beyond
    // the palette give black, as in libpng.
    void run(const uint8_t* src, size_t count, uint8_t* dst) const {
        const int d = h->depth;
        switch (h->colourType) {
            case 0:
                if (d == 8) {
                    std::memcpy(dst, src, count);
                } else if (d == 16) {
                    scale16Row(src, dst, count);
                } else {
                    const unsigned mask = (1u << d) - 1;
                    const unsigned scale = 255u / mask;
                    const size_t perByte = size_t(8 / d);
                    for (size_t i = 0; i < count; ++i) {
                        const unsigned shift = unsigned(8 - d * int(i % perByte + 1));
                        dst[i] = uint8_t(((src[i / perByte] >> shift) & mask) * scale);
                    }
                }
                return;
            case 2:
            case 6: {
                const size_t n = count * size_t(h->channels);
                if (d == 8)
                    std::memcpy(dst, src, n);
                else
                    scale16Row(src, dst, n);
                return;
            }
            case 4:
                for (size_t i = 0; i < count; ++i, dst += 4) {
                    const uint8_t g = d == 8 ? src[2 * i] : scale16(src + 4 * i);
                    const uint8_t a = d == 8 ? src[2 * i + 1] : scale16(src + 4 * i + 2);
                    dst[0] = dst[1] = dst[2] = g;
                    dst[3] = a;
                }
                return;
            default: {
                if (d == 8) {
                    // Four bytes stored per pixel, the fourth overwritten by
                    // the next one; the last pixel gets its three.
                    for (size_t i = 0; i + 1 < count; ++i, dst += 3)
                        std::memcpy(dst, &palette[src[i]], 4);
                    std::memcpy(dst, &palette[src[count - 1]], 3);
                    return;
                }
                const size_t perByte = size_t(8 / d);
                const unsigned mask = (1u << d) - 1;
                for (size_t i = 0; i < count; ++i, dst += 3) {
                    const unsigned index =
                        (src[i / perByte] >> unsigned(8 - d * int(i % perByte + 1))) & mask;
                    std::memcpy(dst, &palette[index], 3);
                }
                return;
            }
        }
    }
};

struct Pass {
    uint32_t x0, y0, dx, dy;
};
constexpr Pass kWhole = {0, 0, 1, 1};
constexpr Pass kAdam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                            {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

uint32_t passSpan(uint32_t size, uint32_t start, uint32_t step) {
    return size > start ? (size - start + step - 1) / step : 0;
}

size_t rowBytesOf(const Header& h, uint32_t pixels) {
    return (size_t(pixels) * size_t(h.channels) * size_t(h.depth) + 7) / 8;
}

// Bytes of the filtered stream: a filter byte and the packed samples per row
// of every pass that has pixels.
bool filteredSize(const Header& h, size_t& out) {
    out = 0;
    const Pass* passes = h.interlaced ? kAdam7 : &kWhole;
    for (int p = 0; p < (h.interlaced ? 7 : 1); ++p) {
        const uint32_t w = passSpan(h.width, passes[p].x0, passes[p].dx);
        const uint32_t rows = passSpan(h.height, passes[p].y0, passes[p].dy);
        if (w == 0 || rows == 0) continue;
        size_t bytes = 0;
        if (!support::mulSize(rowBytesOf(h, w) + 1, rows, bytes) || !support::addSize(out, bytes, out))
            return false;
    }
    return true;
}

// Large blocks written once from end to end (the inflated stream, the
// texture) fault in a 4 KiB page at a time unless asked for huge pages, and
// the faults cost about as much as the unfiltering of a flat image.
void adviseHugePages(void* block, size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr uintptr_t kHuge = uintptr_t(2) << 20;
    if (size < 2 * kHuge) return;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(block) + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + size) & ~(kHuge - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)block;
    (void)size;
#endif
}

// The pages of the inflated stream and of the texture mapped on a helper
// thread while this one joins and inflates the stream: for large images the
// page faults and the zeroing of fresh pages cost about a tenth of the
// decode. The kernel is asked to map the pages writable and writes nothing
// to them, so it may run beside the writes into the same blocks. It goes a
// few pages at a time and stops when the decode is over (where the blocks'
// pages were mapped already, a fast decode would otherwise wait for it).
// Joined before the blocks can be freed; without a thread, nothing is done.
class Prefaulter {
   public:
    static constexpr size_t kWorthIt = size_t(16) << 20;

    void start(uint8_t* first, size_t firstSize, uint8_t* second, size_t secondSize) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
        if (firstSize + secondSize < kWorthIt) return;
        try {
            thread_ = std::thread([=] {
                populate(first, firstSize);
                populate(second, secondSize);
            });
        } catch (...) {
        }
#else
        (void)first;
        (void)firstSize;
        (void)second;
        (void)secondSize;
#endif
    }
    ~Prefaulter() {
        stop_.store(true, std::memory_order_relaxed);
        if (thread_.joinable()) thread_.join();
    }

   private:
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    void populate(uint8_t* block, size_t size) {
        constexpr uintptr_t kPage = 4096, kStep = uintptr_t(2) << 20;
        const uintptr_t end = reinterpret_cast<uintptr_t>(block) + size;
        for (uintptr_t at = reinterpret_cast<uintptr_t>(block) & ~(kPage - 1);
             at < end && !stop_.load(std::memory_order_relaxed); at += kStep)
            madvise(reinterpret_cast<void*>(at), std::min<uintptr_t>(kStep, end - at), MADV_POPULATE_WRITE);
    }
#endif
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct DecompressorDeleter {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

libdeflate_decompressor* decompressor() {
    thread_local std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> d(
        libdeflate_alloc_decompressor());
    return d.get();
}

struct Span {
    const uint8_t* data;
    size_t size;
};

// The stream inflated as libpng inflates it, for streams the one-pass route
// cannot settle: zlib, a call per row (per pass), input handed over chunk by
// chunk in pieces of at most kReadPiece bytes. Whatever zlib meets while a
// row is being filled decides: an error or an early end refuses the file.
// After the last row the stream is only finished off: more output, or an
// error there, is let go, but running out of image data chunks before the
// stream's end is not.
constexpr size_t kReadPiece = 8192;

Result inflateLikeLibpng(const Header& h, const std::vector<Span>& pieces, uint8_t* out) {
    z_stream zs{};
    // Window bits 0: the window that the stream's header asks for.
    if (inflateInit2(&zs, 0) != Z_OK) return Result::outOfMemory;
    struct Ender {
        z_stream* zs;
        ~Ender() { inflateEnd(zs); }
    } ender{&zs};
    size_t piece = 0, offset = 0;
    const auto feed = [&]() {
        if (piece == pieces.size()) return false;
        const size_t n = std::min(kReadPiece, pieces[piece].size - offset);
        zs.next_in = const_cast<Bytef*>(pieces[piece].data + offset);
        zs.avail_in = uInt(n);
        offset += n;
        if (offset == pieces[piece].size) {
            ++piece;
            offset = 0;
        }
        return true;
    };
    bool ended = false;
    const Pass* passes = h.interlaced ? kAdam7 : &kWhole;
    for (int p = 0; p < (h.interlaced ? 7 : 1); ++p) {
        const uint32_t w = passSpan(h.width, passes[p].x0, passes[p].dx);
        const uint32_t n = passSpan(h.height, passes[p].y0, passes[p].dy);
        if (w == 0 || n == 0) continue;
        const size_t rowBytes = rowBytesOf(h, w) + 1;
        for (uint32_t i = 0; i < n; ++i) {
            if (ended) return Result::corruptData;
            zs.next_out = out;
            zs.avail_out = uInt(rowBytes);
            while (zs.avail_out > 0) {
                if (zs.avail_in == 0 && !feed()) return Result::corruptData;
                const int ret = inflate(&zs, Z_NO_FLUSH);
                if (ret == Z_STREAM_END) {
                    ended = true;
                    if (zs.avail_out > 0) return Result::corruptData;
                } else if (ret != Z_OK) {
                    return Result::corruptData;
                }
            }
            out += rowBytes;
        }
    }
    // Finishing: output beyond the rows is dropped, an error ends it quietly,
    // but the stream must not run out of image data chunks before its end.
    uint8_t spare[1024];
    while (!ended) {
        if (zs.avail_in == 0 && !feed()) return Result::corruptData;
        zs.next_out = spare;
        zs.avail_out = sizeof spare;
        const int ret = inflate(&zs, Z_NO_FLUSH);
        if (ret != Z_OK) break;
    }
    return Result::ok;
}

struct InflateStateDeleter {
    void operator()(inflate_state* s) const { std::free(s); }
};

inflate_state* isalState() {
    thread_local std::unique_ptr<inflate_state, InflateStateDeleter> s(
        static_cast<inflate_state*>(std::malloc(sizeof(inflate_state))));
    return s.get();
}

// ISA-L in one call, zlib wrapper and Adler-32 checked by it. True only for a
// stream that ends, passes its check and yields exactly `expected` bytes;
// anything else is left to the libdeflate and libpng-like routes, which
// decide it as they always have.
bool inflateWithIsal(const uint8_t* stream, size_t size, uint8_t* out, size_t expected) {
    if (size < 2 || size > UINT32_MAX || expected > UINT32_MAX) return false;
    // ISA-L takes window sizes above 32 KiB that zlib refuses: the header
    // is checked here as zlib checks it (method 8, check bits, no preset
    // dictionary), for the 32 KiB window the caller has seen.
    if ((stream[0] & 15) != 8 || (unsigned(stream[0]) << 8 | stream[1]) % 31 != 0 || (stream[1] & 0x20))
        return false;
    inflate_state* s = isalState();
    if (!s) return false;
    isal_inflate_init(s);
    s->crc_flag = ISAL_ZLIB;
    s->next_in = const_cast<uint8_t*>(stream);
    s->avail_in = uint32_t(size);
    s->next_out = out;
    s->avail_out = uint32_t(expected);
    return isal_inflate_stateless(s) == ISAL_DECOMP_OK && s->block_state == ISAL_BLOCK_FINISH &&
           s->total_out == expected;
}

// Inflates the image data into `out` (`expected` bytes). The common case, a
// whole stream with a 32 KiB window that yields exactly the rows, takes one
// pass of ISA-L or libdeflate; anything else is settled the way libpng
// settles it.
Result inflateImageData(const Header& h, const std::vector<Span>& pieces, uint8_t* out,
                        size_t expected) {
    if (pieces.empty()) return Result::corruptData;
    if ((pieces[0].data[0] >> 4) == 7) {
        const uint8_t* stream = pieces[0].data;
        size_t size = pieces[0].size;
        std::unique_ptr<uint8_t, decltype(&std::free)> joined(nullptr, &std::free);
        if (pieces.size() > 1) {
            size = 0;
            for (const Span& s : pieces) size += s.size;
            joined.reset(static_cast<uint8_t*>(std::malloc(size)));
            if (!joined) return Result::outOfMemory;
            adviseHugePages(joined.get(), size);
            uint8_t* at = joined.get();
            for (const Span& s : pieces) {
                std::memcpy(at, s.data, s.size);
                at += s.size;
            }
            stream = joined.get();
        }
        if (inflaterFor(size, expected) == Inflater::isal && inflateWithIsal(stream, size, out, expected))
            return Result::ok;
        libdeflate_decompressor* z = decompressor();
        if (!z) return Result::outOfMemory;
        size_t produced = 0;
        const libdeflate_result zr =
            libdeflate_zlib_decompress(z, stream, size, out, expected, &produced);
        if (zr == LIBDEFLATE_SUCCESS) return produced == expected ? Result::ok : Result::corruptData;
    }
    return inflateLikeLibpng(h, pieces, out);
}

constexpr size_t kStreamedBlock = size_t(4) << 20;

// Writes a finished row into the texture block past the caches: the block is
// written once and read next by the upload, and the stores then need not
// fetch the lines they fill.
void streamRow(uint8_t* dst, const uint8_t* src, size_t n) {
#if defined(__SSE2__)
    const size_t head = std::min(n, size_t((16 - (reinterpret_cast<uintptr_t>(dst) & 15)) & 15));
    std::memcpy(dst, src, head);
    size_t i = head;
    for (; i + 16 <= n; i += 16)
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)));
    std::memcpy(dst + i, src + i, n - i);
#else
    std::memcpy(dst, src, n);
#endif
}

void finishStreaming() {
#if defined(__SSE2__)
    _mm_sfence();
#endif
}

// Copies `count` pixels to every `step`-th pixel of `dst` (an interlaced
// pass's row into its image row).
template <int C>
void spreadPixelsOf(const uint8_t* src, uint32_t count, uint8_t* dst, uint32_t step) {
    const size_t stride = size_t(step) * C;
    for (uint32_t j = 0; j < count; ++j, src += C, dst += stride) {
        if constexpr (C == 3) {
            std::memcpy(dst, src, 2);
            dst[2] = src[2];
        } else {
            std::memcpy(dst, src, C);
        }
    }
}

void spreadPixels(const uint8_t* src, uint32_t count, uint8_t* dst, uint32_t step, int components) {
    if (step == 1) {
        std::memcpy(dst, src, size_t(count) * size_t(components));
        return;
    }
    switch (components) {
        case 1: spreadPixelsOf<1>(src, count, dst, step); return;
        case 3: spreadPixelsOf<3>(src, count, dst, step); return;
        default: spreadPixelsOf<4>(src, count, dst, step); return;
    }
}

// The first of `buffers` that is neither `a` nor `b`.
uint8_t* otherThan(uint8_t* const (&buffers)[3], const uint8_t* a, const uint8_t* b = nullptr) {
    for (uint8_t* p : buffers)
        if (p != a && p != b) return p;
    return buffers[0];
}

// Unfilters the inflated stream into the texture block. Two rows that both
// carry a filter with a chain along the row are unfiltered together.
Result reconstruct(const Header& h, const Converter& conv, const uint8_t* stream, Texture& tex) {
    const int bpp = std::max(1, h.channels * h.depth / 8);
    const Unfilter unfilter = unfilterFor(bpp);
    const UnfilterPair unfilterPair = unfilterPairFor(bpp);
    uint8_t* block = tex.getData();
    const size_t texRow = size_t(h.width) * size_t(h.components);
    const size_t fullRow = rowBytesOf(h, h.width);

    // Large blocks are written past the caches (streamRow); small ones stay
    // in them, for the upload that follows.
    const bool streamed = tex.getSize() >= kStreamedBlock;

    // 8-bit grey, RGB and RGBA rows are the texture's rows: reconstructed in
    // place, the texture row above as the prior row, or, for a large block,
    // in cached row buffers and streamed into the block.
    if (!h.interlaced && h.depth == 8 && h.channels == h.components) {
        std::vector<uint8_t> rows(3 * fullRow, 0);
        uint8_t* const buffers[3] = {rows.data(), rows.data() + fullRow, rows.data() + 2 * fullRow};
        const uint8_t* prior = buffers[2];
        for (uint32_t y = 0; y < h.height; ++y) {
            const uint8_t filter = *stream++;
            if (filter > 4) return Result::corruptData;
            uint8_t* line = block + size_t(h.height - 1 - y) * texRow;
            if (y + 1 < h.height && hasChain(filter) && hasChain(stream[fullRow])) {
                const uint8_t filter2 = stream[fullRow];
                const uint8_t* src2 = stream + fullRow + 1;
                uint8_t* line2 = line - texRow;
                if (streamed) {
                    uint8_t* into1 = otherThan(buffers, prior);
                    uint8_t* into2 = otherThan(buffers, prior, into1);
                    unfilterPair(filter, filter2, stream, src2, prior, into1, into2, fullRow);
                    streamRow(line, into1, fullRow);
                    streamRow(line2, into2, fullRow);
                    prior = into2;
                } else {
                    unfilterPair(filter, filter2, stream, src2, prior, line, line2, fullRow);
                    prior = line2;
                }
                stream = src2 + fullRow;
                ++y;
            } else if (streamed && filter == 0) {
                streamRow(line, stream, fullRow);
                prior = stream;
                stream += fullRow;
            } else if (streamed) {
                uint8_t* into = otherThan(buffers, prior);
                unfilter(filter, stream, prior, into, fullRow);
                streamRow(line, into, fullRow);
                prior = into;
                stream += fullRow;
            } else {
                unfilter(filter, stream, prior, line, fullRow);
                prior = line;
                stream += fullRow;
            }
        }
        finishStreaming();
        return Result::ok;
    }

    // Otherwise through three row buffers, converted into the texture.
    std::vector<uint8_t> rows(3 * (fullRow + 8) + 16, 0);
    std::vector<uint8_t> pixels(texRow);
    const bool direct = h.depth == 8 && h.channels == h.components;
    const Pass* passes = h.interlaced ? kAdam7 : &kWhole;
    for (int p = 0; p < (h.interlaced ? 7 : 1); ++p) {
        const Pass& pass = passes[p];
        const uint32_t w = passSpan(h.width, pass.x0, pass.dx);
        const uint32_t n = passSpan(h.height, pass.y0, pass.dy);
        if (w == 0 || n == 0) continue;
        const size_t rowBytes = rowBytesOf(h, w);
        uint8_t* const buffers[3] = {rows.data(), rows.data() + fullRow + 8, rows.data() + 2 * (fullRow + 8)};
        std::memset(buffers[2], 0, rowBytes);
        const uint8_t* prior = buffers[2];
        const auto emit = [&](uint32_t i, const uint8_t* cur) {
            const uint32_t y = pass.y0 + i * pass.dy;
            uint8_t* texLine = block + size_t(h.height - 1 - y) * texRow;
            if (!h.interlaced) {
                conv.run(cur, w, streamed ? pixels.data() : texLine);
                if (streamed) streamRow(texLine, pixels.data(), texRow);
            } else {
                // 8-bit rows that are already in the texture's layout are
                // spread out as they are.
                const uint8_t* from = cur;
                if (!direct) {
                    conv.run(cur, w, pixels.data());
                    from = pixels.data();
                }
                spreadPixels(from, w, texLine + size_t(pass.x0) * size_t(h.components), pass.dx,
                             h.components);
            }
        };
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t filter = *stream++;
            if (filter > 4) return Result::corruptData;
            if (i + 1 < n && hasChain(filter) && hasChain(stream[rowBytes])) {
                uint8_t* into1 = otherThan(buffers, prior);
                uint8_t* into2 = otherThan(buffers, prior, into1);
                unfilterPair(filter, stream[rowBytes], stream, stream + rowBytes + 1, prior, into1, into2,
                             rowBytes);
                stream += 2 * rowBytes + 1;
                emit(i, into1);
                emit(++i, into2);
                prior = into2;
                continue;
            }
            // An unfiltered row is read where it lies.
            const uint8_t* cur = stream;
            if (filter != 0) {
                uint8_t* into = otherThan(buffers, prior);
                unfilter(filter, stream, prior, into, rowBytes);
                cur = into;
            }
            stream += rowBytes;
            emit(i, cur);
            prior = cur;
        }
    }
    finishStreaming();
    return Result::ok;
}

// The ancillary chunks libpng reads; before IHDR each of them is refused,
// while ancillary chunks it does not know are skipped there too.
bool isKnownAncillary(uint32_t type) {
    static constexpr uint32_t kKnown[] = {
        chunkType("bKGD"), chunkType("cHRM"), chunkType("eXIf"), chunkType("gAMA"), chunkType("hIST"),
        chunkType("iCCP"), chunkType("iTXt"), chunkType("oFFs"), chunkType("pCAL"), chunkType("pHYs"),
        chunkType("sBIT"), chunkType("sCAL"), chunkType("sPLT"), chunkType("sRGB"), chunkType("tEXt"),
        chunkType("tIME"), chunkType("tRNS"), chunkType("zTXt")};
    return std::find(std::begin(kKnown), std::end(kKnown), type) != std::end(kKnown);
}

Result decodeChunks(support::ByteReader& r, std::unique_ptr<Texture>& out) {
    Chunk c;
    Result st = Result::ok;
    do {
        if ((st = readChunk(r, c)) != Result::ok) return st;
        if (c.type != kIHDR && (isCritical(c.type) || isKnownAncillary(c.type)))
            return Result::corruptData;
    } while (c.type != kIHDR);
    Header h;
    if ((st = parseHeader(c, h)) != Result::ok) return st;

    Converter conv{};
    conv.h = &h;
    bool havePalette = false;
    // A palette in a grey image, a malformed one in an RGB image and one
    // after the image data are ignored; a second one is refused.
    const auto takePalette = [&](const Chunk& pal, bool afterData) {
        if (havePalette) return Result::corruptData;
        if (afterData) return h.colourType == 3 ? Result::corruptData : Result::ok;
        havePalette = true;
        if (h.colourType == 0 || h.colourType == 4) return Result::ok;
        if (pal.length % 3 != 0 || pal.length > 3 * 256)
            return h.colourType == 3 ? Result::corruptData : Result::ok;
        if (pal.length == 0) return Result::corruptData;
        if (h.colourType == 3) {
            // Entries beyond what the depth can index are dropped.
            const uint32_t entries = std::min(pal.length / 3, 1u << h.depth);
            for (uint32_t i = 0; i < entries; ++i) {
                const uint8_t rgb[4] = {pal.data[3 * i], pal.data[3 * i + 1], pal.data[3 * i + 2], 0};
                std::memcpy(&conv.palette[i], rgb, 4);
            }
        }
        return Result::ok;
    };

    // Up to the first image data chunk.
    for (;;) {
        if ((st = readChunk(r, c)) != Result::ok) return st;
        if (c.type == kIDAT) break;
        if (c.type == kPLTE) {
            if ((st = takePalette(c, false)) != Result::ok) return st;
        } else if (isCritical(c.type)) {
            return Result::corruptData;
        }
    }
    if (h.colourType == 3 && !havePalette) return Result::corruptData;
    if (h.width > support::kMaxImageDimension || h.height > support::kMaxImageDimension)
        return Result::badDimensions;
    // The inflated stream holds at least every pixel's bits; a file too short
    // to inflate to that cannot justify the block. Counted from the bytes
    // after the first image data chunk's header.
    {
        const size_t pixelBits = size_t(h.width) * h.height * size_t(h.depth) * size_t(h.channels);
        const size_t left = r.remaining() + c.length + 4;
        size_t inflatable = 0;
        if (support::mulSize(left, kMaxInflateRatio, inflatable) && (pixelBits + 7) / 8 > inflatable)
            return Result::dataTooShort;
    }

    // The run of image data chunks that holds the stream. Image data chunks
    // after another chunk are checked but not read.
    std::vector<Span> pieces;
    do {
        if (c.length) pieces.push_back({c.data, c.length});
        if ((st = readChunk(r, c)) != Result::ok) return st;
    } while (c.type == kIDAT);
    for (;;) {
        if (c.type == kIEND) break;
        if (c.type == kPLTE) {
            if ((st = takePalette(c, true)) != Result::ok) return st;
        } else if (c.type != kIDAT && isCritical(c.type)) {
            return Result::corruptData;
        }
        if ((st = readChunk(r, c)) != Result::ok) return st;
    }

    // Deflate yields at most 1032 bytes per byte it is given, so rows that the
    // run of image data cannot inflate to are refused before any block is
    // made for them.
    size_t expected = 0, streamBytes = 0, inflatable = 0;
    if (!filteredSize(h, expected)) return Result::badDimensions;
    for (const Span& p : pieces) streamBytes += p.size;
    if (!support::mulSize(streamBytes, kMaxInflateRatio, inflatable) || expected > inflatable)
        return Result::dataTooShort;
    auto tex = std::make_unique<Texture>(int(h.width), int(h.height), h.components, 1);
    if (!tex->getData()) return Result::outOfMemory;
    std::unique_ptr<uint8_t, decltype(&std::free)> inflated(static_cast<uint8_t*>(std::malloc(expected)),
                                                            &std::free);
    if (!inflated) return Result::outOfMemory;
    adviseHugePages(inflated.get(), expected);
    adviseHugePages(tex->getData(), tex->getSize());
    // Only a slow inflate (a photograph's stream, at most 8 bytes out per
    // byte in) leaves the helper time to get ahead of the writes.
    Prefaulter prefaulter;
    if (expected / 8 <= streamBytes) prefaulter.start(inflated.get(), expected, tex->getData(), tex->getSize());
    if ((st = inflateImageData(h, pieces, inflated.get(), expected)) != Result::ok) return st;
    if ((st = reconstruct(h, conv, inflated.get(), *tex)) != Result::ok) return st;
    out = std::move(tex);
    return Result::ok;
}

}  // namespace

Inflater inflaterFor(size_t streamBytes, size_t inflatedBytes) {
    // Measured on libpng-written images: ISA-L is 1.2 to 1.7 times as fast as
    // libdeflate on photographs (1.8 to 3.3 bytes out per byte in) and slower
    // on nearly incompressible data (1.2) and on palette and flat images (5.5
    // and above, long copies).
    if (streamBytes == 0) return Inflater::libdeflate;
    const double ratio = double(inflatedBytes) / double(streamBytes);
    return ratio >= 1.5 && ratio <= 3.5 ? Inflater::isal : Inflater::libdeflate;
}

const char* resultName(Result status) {
    switch (status) {
        case Result::ok: return "ok";
        case Result::badSignature: return "badSignature";
        case Result::noLibraryState: return "noLibraryState";
        case Result::badDimensions: return "badDimensions";
        case Result::dataTooShort: return "dataTooShort";
        case Result::unsupportedLayout: return "unsupportedLayout";
        case Result::truncated: return "truncated";
        case Result::corruptData: return "corruptData";
        case Result::outOfMemory: return "outOfMemory";
    }
    return "?";
}

Result decode(const uint8_t* data, size_t size, std::unique_ptr<Texture>& out) {
    out.reset();
    if (!data || size == 0) return Result::badSignature;
    // The bytes present, up to 8, must match the signature.
    if (std::memcmp(data, kSignature, std::min<size_t>(size, 8)) != 0) return Result::badSignature;
    support::ByteReader reader(data, size);
    if (!reader.skip(8)) return Result::truncated;
    return decodeChunks(reader, out);
}

}  // namespace images::png

Texture* PngLoader::load(DataBuffer* buffer) {
    if (!buffer || buffer->getLength() <= 0) return nullptr;
    std::unique_ptr<Texture> tex;
    images::png::decode(buffer->getPtr(0), size_t(buffer->getLength()), tex);
    return tex.release();
}
