// SSE2 kernels: the x86-64 baseline, so these need no run-time check.
//
// The 16-bit mix keeps the product exact without 64-bit lanes. Split the
// scale as lscale = hi x 256 + lo with lo in 0..255; then
//   (s x lscale) >> 8  ==  s x hi + ((s x lo) >> 8)
// exactly, because s x hi x 256 is a multiple of 256. The low term fits in
// 16 bits and comes from an unsigned high-half multiply by lo << 8 (with a
// correction for negative s); one pmaddwd then forms s x hi + low term per
// 32-bit lane, with left and right interleaved as the paint buffer wants.
// That needs hi within 16 bits (|lscale| below 2^23, volumes up to ~16000
// at full s_volume); anything wider goes to the reference kernel.
#include "mix/mix.h"

#if defined(TONEWELL_MIX_X86)

#include <emmintrin.h>

namespace {

inline bool FitsPairedMadd(int32_t lscale, int32_t rscale) {
    const int32_t lh = lscale >> 8, rh = rscale >> 8;
    return lh >= -32768 && lh <= 32767 && rh >= -32768 && rh <= 32767;
}

// sd holds samples doubled (s0 s0 s1 s1 ...); w the matching lo << 8 words.
// Returns the exact (s x lo) >> 8 per word.
inline __m128i LowTerm(__m128i sd, __m128i w) {
    const __m128i unsigned_high = _mm_mulhi_epu16(sd, w);
    const __m128i negative_fix = _mm_and_si128(_mm_srai_epi16(sd, 15), w);
    return _mm_sub_epi16(unsigned_high, negative_fix);
}

inline void AddPairs(samplepair_t *out, __m128i v) {
    __m128i *p = reinterpret_cast<__m128i *>(out);
    _mm_storeu_si128(p, _mm_add_epi32(_mm_loadu_si128(p), v));
}

}  // namespace

void S_Mix16_SSE2(samplepair_t *out, const int16_t *in, int count, int32_t lscale, int32_t rscale) {
    if (!FitsPairedMadd(lscale, rscale)) {
        S_Mix16_C(out, in, count, lscale, rscale);
        return;
    }
    const int16_t lh = static_cast<int16_t>(lscale >> 8), rh = static_cast<int16_t>(rscale >> 8);
    const int16_t lw = static_cast<int16_t>((lscale & 255) << 8);
    const int16_t rw = static_cast<int16_t>((rscale & 255) << 8);
    const __m128i w = _mm_setr_epi16(lw, rw, lw, rw, lw, rw, lw, rw);
    const __m128i hi = _mm_setr_epi16(lh, 1, rh, 1, lh, 1, rh, 1);

    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
        const __m128i sd0 = _mm_unpacklo_epi16(s, s);  // frames 0..3, each twice
        const __m128i sd1 = _mm_unpackhi_epi16(s, s);  // frames 4..7
        const __m128i lo0 = LowTerm(sd0, w);
        const __m128i lo1 = LowTerm(sd1, w);
        AddPairs(out + i, _mm_madd_epi16(_mm_unpacklo_epi16(sd0, lo0), hi));
        AddPairs(out + i + 2, _mm_madd_epi16(_mm_unpackhi_epi16(sd0, lo0), hi));
        AddPairs(out + i + 4, _mm_madd_epi16(_mm_unpacklo_epi16(sd1, lo1), hi));
        AddPairs(out + i + 6, _mm_madd_epi16(_mm_unpackhi_epi16(sd1, lo1), hi));
    }
    S_Mix16_C(out + i, in + i, count - i, lscale, rscale);
}

// packssdw saturates to -32768..32767, which is exactly the device clamp.
void S_Transfer16_SSE2(int16_t *out, const samplepair_t *in, int count) {
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128i *p = reinterpret_cast<const __m128i *>(in + i);
        const __m128i a = _mm_srai_epi32(_mm_loadu_si128(p), 8);
        const __m128i b = _mm_srai_epi32(_mm_loadu_si128(p + 1), 8);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 * i), _mm_packs_epi32(a, b));
    }
    S_Transfer16_C(out + 2 * i, in + i, count - i);
}

#endif
