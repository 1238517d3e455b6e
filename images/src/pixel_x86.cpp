// SSSE3 byte shuffles for the row conversions of pixel_internal.h, chosen at
// run time so that the library still runs on the x86-64 baseline.
#include "pixel_internal.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace pixels {
namespace {

// Each step loads 16 bytes, reverses the first four 3-byte pixels and
// stores 16: the last 4 bytes are the next pixel's, unconverted, and the
// following step (or the caller's tail loop) overwrites them. Steps stop
// while 16 bytes remain on both sides, so nothing is read or written past
// the n pixels.
__attribute__((target("ssse3"))) size_t bgrToRgbSsse3(const uint8_t* src, uint8_t* dst, size_t n) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 12, 13, 14, 15);
    size_t i = 0;
    for (; i + 18 <= n; i += 16) {
        const uint8_t* s = src + 3 * i;
        uint8_t* d = dst + 3 * i;
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 12));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 24));
        const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 36));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_shuffle_epi8(a, order));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 12), _mm_shuffle_epi8(b, order));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 24), _mm_shuffle_epi8(c, order));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 36), _mm_shuffle_epi8(e, order));
    }
    for (; i + 6 <= n; i += 4) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 3 * i), _mm_shuffle_epi8(a, order));
    }
    return i;
}

bool haveSsse3() {
    static const bool supported = __builtin_cpu_supports("ssse3");
    return supported;
}

}  // namespace

size_t bgrToRgbWide(const uint8_t* src, uint8_t* dst, size_t n) {
    return haveSsse3() ? bgrToRgbSsse3(src, dst, n) : 0;
}

}  // namespace pixels

#else

namespace pixels {
size_t bgrToRgbWide(const uint8_t*, uint8_t*, size_t) { return 0; }
}  // namespace pixels

#endif
