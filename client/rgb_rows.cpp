#include "client/rgb_rows.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace ovclient {

namespace {

void swapBgrScalar(const uint8_t* in, size_t width, uint8_t* out) {
    for (size_t i = 0; i < width; ++i, in += 3, out += 3) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
    }
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define OVCLIENT_SWAP_SSSE3 1
// Four pixels per shuffle: each step loads 16 bytes and stores 16, the last
// four of them left as they came for the next step to overwrite, so the loop
// stops while 16 bytes remain on both sides and the rest goes pixel by pixel.
__attribute__((target("ssse3"))) void swapBgrSsse3(const uint8_t* in, size_t width, uint8_t* out) {
    const __m128i mask = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 12, 13, 14, 15);
    size_t i = 0;
    for (; i + 18 <= width; i += 16) {
        const uint8_t* from = in + 3 * i;
        uint8_t* to = out + 3 * i;
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 12));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 24));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 36));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_shuffle_epi8(a, mask));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 12), _mm_shuffle_epi8(b, mask));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 24), _mm_shuffle_epi8(c, mask));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 36), _mm_shuffle_epi8(d, mask));
    }
    for (; i + 6 <= width; i += 4) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * i), _mm_shuffle_epi8(a, mask));
    }
    swapBgrScalar(in + 3 * i, width - i, out + 3 * i);
}
#endif

}  // namespace

// Every byte of every picture goes through here, on the thread that takes
// the rows, so it uses the processor's byte shuffle where it has one.
void bgrToRgb(const uint8_t* bgr, size_t pixels, uint8_t* rgb) {
#if defined(OVCLIENT_SWAP_SSSE3)
    // One question to the processor, at the first picture: the compiler's
    // own test brings a constructor that asks it a dozen (each a trap to
    // the hypervisor in a virtual machine) at the start of every run.
    static const bool ssse3 = [] {
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_SSSE3) != 0;
    }();
    if (ssse3) {
        swapBgrSsse3(bgr, pixels, rgb);
        return;
    }
#endif
    swapBgrScalar(bgr, pixels, rgb);
}

}  // namespace ovclient
