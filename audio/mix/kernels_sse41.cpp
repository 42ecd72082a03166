// SSE4.1 kernels, compiled for SSE4.1 function by function and run only when
// the processor reports it (S_MixIsaSupported). Both form exact 32-bit
// products with a sign extension and pmulld: no splitting of the scale,
// fewer instructions than the SSE2 form.
#include "mix/kernels.h"

#if defined(TONEWELL_MIX_X86)

#include <smmintrin.h>

#define TONEWELL_SSE41 __attribute__((target("sse4.1")))

namespace {

TONEWELL_SSE41 inline void AddPairs(samplepair_t *out, __m128i v) {
    __m128i *p = reinterpret_cast<__m128i *>(out);
    _mm_storeu_si128(p, _mm_add_epi32(_mm_loadu_si128(p), v));
}

// Two frames of doubled samples (s0 s0 s1 s1 as words in the low half of d)
// times the interleaved scales.
TONEWELL_SSE41 inline __m128i Mul32Pairs(__m128i d, __m128i scale) {
    return _mm_srai_epi32(_mm_mullo_epi32(_mm_cvtepi16_epi32(d), scale), 8);
}

}  // namespace

TONEWELL_SSE41 void S_Mix16_Mul32_SSE41(samplepair_t *out, const int16_t *in, int count,
                                        int32_t lscale, int32_t rscale) {
    if (lscale <= -65536 || lscale >= 65536 || rscale <= -65536 || rscale >= 65536) {
        S_Mix16_Split_SSE2(out, in, count, lscale, rscale);
        return;
    }
    const __m128i scale = _mm_setr_epi32(lscale, rscale, lscale, rscale);
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
        const __m128i d0 = _mm_unpacklo_epi16(s, s);  // frames 0..3, each twice
        const __m128i d1 = _mm_unpackhi_epi16(s, s);  // frames 4..7
        AddPairs(out + i, Mul32Pairs(d0, scale));
        AddPairs(out + i + 2, Mul32Pairs(_mm_srli_si128(d0, 8), scale));
        AddPairs(out + i + 4, Mul32Pairs(d1, scale));
        AddPairs(out + i + 6, Mul32Pairs(_mm_srli_si128(d1, 8), scale));
    }
    S_Mix16_C(out + i, in + i, count - i, lscale, rscale);
}

// A table row holds (j as int8) x scale, so the row's entry is that product
// itself: |128 x scale| stays far inside 32 bits for every row the table has.
TONEWELL_SSE41 void S_Mix8_Mul32_SSE41(samplepair_t *out, const uint8_t *in, int count,
                                       const int32_t *lrow, const int32_t *rrow) {
    const __m128i scale = _mm_setr_epi32(lrow[1], rrow[1], lrow[1], rrow[1]);
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(in + i));
        __m128i d = _mm_unpacklo_epi8(b, b);  // each byte twice
        for (int k = 0; k < 4; k++) {
            const __m128i pair = _mm_cvtepi8_epi32(d);
            AddPairs(out + i + 2 * k, _mm_mullo_epi32(pair, scale));
            d = _mm_srli_si128(d, 4);
        }
    }
    S_Mix8_C(out + i, in + i, count - i, lrow, rrow);
}

#endif
