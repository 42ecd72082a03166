// AVX2 kernels, compiled for AVX2 function by function and called only when
// the processor reports it (S_MixIsaSupported). The split form is the
// arithmetic of the SSE2 kernel (kernels_sse2.cpp) at twice the width; one
// dword permute up front puts the frames where the in-lane unpacks need
// them, so that each result vector holds four consecutive frames. The
// 32-bit-multiply forms are those of kernels_sse41.cpp at twice the width,
// in blocks of 8 frames, with the SSE4.1 kernels taking no part: their
// tails go to the reference.
//
// Kept register-light on purpose: some Windows toolchains cannot align the
// stack for 32-byte spills.
#include "mix/kernels.h"

#if defined(TONEWELL_MIX_X86)

#include <immintrin.h>

#define TONEWELL_AVX2 __attribute__((target("avx2")))

namespace {

TONEWELL_AVX2 inline __m256i LowTerm256(__m256i sd, __m256i w) {
    const __m256i unsigned_high = _mm256_mulhi_epu16(sd, w);
    const __m256i negative_fix = _mm256_and_si256(_mm256_srai_epi16(sd, 15), w);
    return _mm256_sub_epi16(unsigned_high, negative_fix);
}

TONEWELL_AVX2 inline void AddPairs256(samplepair_t *out, __m256i v) {
    __m256i *p = reinterpret_cast<__m256i *>(out);
    _mm256_storeu_si256(p, _mm256_add_epi32(_mm256_loadu_si256(p), v));
}

}  // namespace

TONEWELL_AVX2 void S_Mix16_Split_AVX2(samplepair_t *out, const int16_t *in, int count,
                                      int32_t lscale, int32_t rscale) {
    const int32_t lhi = lscale >> 8, rhi = rscale >> 8;
    if (lhi < -32768 || lhi > 32767 || rhi < -32768 || rhi > 32767) {
        S_Mix16_C(out, in, count, lscale, rscale);
        return;
    }
    const int16_t lh = static_cast<int16_t>(lhi), rh = static_cast<int16_t>(rhi);
    const int16_t lw = static_cast<int16_t>((lscale & 255) << 8);
    const int16_t rw = static_cast<int16_t>((rscale & 255) << 8);
    const __m256i w =
        _mm256_setr_epi16(lw, rw, lw, rw, lw, rw, lw, rw, lw, rw, lw, rw, lw, rw, lw, rw);
    const __m256i hi = _mm256_setr_epi16(lh, 1, rh, 1, lh, 1, rh, 1, lh, 1, rh, 1, lh, 1, rh, 1);
    // Frame pairs 0,2,4,6 to the low lane and 1,3,5,7 to the high lane.
    const __m256i order = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);

    int i = 0;
    for (; i + 16 <= count; i += 16) {
        __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + i));
        s = _mm256_permutevar8x32_epi32(s, order);
        const __m256i sd0 = _mm256_unpacklo_epi16(s, s);  // frames 0,1,4,5 | 2,3,6,7
        const __m256i sd1 = _mm256_unpackhi_epi16(s, s);  // frames 8,9,12,13 | 10,11,14,15
        const __m256i lo0 = LowTerm256(sd0, w);
        const __m256i lo1 = LowTerm256(sd1, w);
        AddPairs256(out + i, _mm256_madd_epi16(_mm256_unpacklo_epi16(sd0, lo0), hi));
        AddPairs256(out + i + 4, _mm256_madd_epi16(_mm256_unpackhi_epi16(sd0, lo0), hi));
        AddPairs256(out + i + 8, _mm256_madd_epi16(_mm256_unpacklo_epi16(sd1, lo1), hi));
        AddPairs256(out + i + 12, _mm256_madd_epi16(_mm256_unpackhi_epi16(sd1, lo1), hi));
    }
    S_Mix16_Split_SSE2(out + i, in + i, count - i, lscale, rscale);
}

TONEWELL_AVX2 void S_Mix16_Mul32_AVX2(samplepair_t *out, const int16_t *in, int count,
                                      int32_t lscale, int32_t rscale) {
    if (lscale <= -65536 || lscale >= 65536 || rscale <= -65536 || rscale >= 65536) {
        S_Mix16_Split_AVX2(out, in, count, lscale, rscale);
        return;
    }
    const __m256i scale =
        _mm256_setr_epi32(lscale, rscale, lscale, rscale, lscale, rscale, lscale, rscale);
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
        // Doubled in 16 bits first, so that the sign extension lands every
        // frame's pair in place: frames 0..3, then 4..7.
        const __m256i d0 = _mm256_cvtepi16_epi32(_mm_unpacklo_epi16(s, s));
        const __m256i d1 = _mm256_cvtepi16_epi32(_mm_unpackhi_epi16(s, s));
        AddPairs256(out + i, _mm256_srai_epi32(_mm256_mullo_epi32(d0, scale), 8));
        AddPairs256(out + i + 4, _mm256_srai_epi32(_mm256_mullo_epi32(d1, scale), 8));
    }
    S_Mix16_C(out + i, in + i, count - i, lscale, rscale);
}

TONEWELL_AVX2 void S_Mix8_Mul32_AVX2(samplepair_t *out, const uint8_t *in, int count,
                                     const int32_t *lrow, const int32_t *rrow) {
    const __m256i scale =
        _mm256_setr_epi32(lrow[1], rrow[1], lrow[1], rrow[1], lrow[1], rrow[1], lrow[1], rrow[1]);
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(in + i));
        const __m128i d = _mm_unpacklo_epi8(b, b);  // each byte twice
        AddPairs256(out + i, _mm256_mullo_epi32(_mm256_cvtepi8_epi32(d), scale));
        AddPairs256(out + i + 4,
                    _mm256_mullo_epi32(_mm256_cvtepi8_epi32(_mm_srli_si128(d, 8)), scale));
    }
    S_Mix8_C(out + i, in + i, count - i, lrow, rrow);
}

#endif
