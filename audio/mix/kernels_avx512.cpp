// AVX-512 kernels (F and BW), compiled for those sets function by function
// and called only when the processor reports both (S_MixIsaSupported).
// Sixteen frames a step: the 16-bit and 8-bit mixes in the forms of
// kernels_avx2.cpp at twice the width, and the transfer. The filter has no
// form here: its fast kernel runs four stretches of a serial chain side by
// side, and a wider one would mean rebuilding it around one register of
// four stretches, which waits for a core with the set to measure it on.
//
// The same source is built a second time for the unit tests with
// TONEWELL_AVX512_EMULATED (tests/CMakeLists.txt): the instructions then
// come from SIMDe's portable versions, the kernels land in namespace
// avx512_emulated, and their arithmetic is held to the reference on every
// x86-64, with or without AVX-512. Both builds take the same code path: the
// tails go to kernels every x86-64 runs (SSE2, the reference) or are done
// here at 256 bits, never to a kernel that needs a run-time check.
//
// Loads and stores are unaligned: the painter's stretches start at any
// frame, and a 64-byte access that splits a line measured no slower than an
// aligned one where it was measured (bench/README.md).
#include "mix/kernels.h"

#if defined(TONEWELL_MIX_X86)

#if defined(TONEWELL_AVX512_EMULATED)
#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/x86/avx512.h>
// This release's alias of the unmasked pmaddwd takes the masked form's
// four arguments.
#undef _mm512_madd_epi16
#define _mm512_madd_epi16(a, b) simde_mm512_madd_epi16(a, b)
#define TONEWELL_AVX512
#else
// GCC 12's AVX-512 headers start each result from a self-initialised
// "undefined" vector, which its own uninitialised-use check then reports
// wherever one of them is inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#define TONEWELL_AVX512 __attribute__((target("avx512f,avx512bw")))
#endif

#include "output/ring.h"

#if defined(TONEWELL_AVX512_EMULATED)
namespace avx512_emulated {
#endif

namespace {

#if defined(TONEWELL_AVX512_EMULATED)
// What this SIMDe release lacks, from two 256-bit halves. Each stands only
// while SIMDe has no alias of that name, so a newer release's takes over.
inline __m512i Join(__m256i low, __m256i high) {
    return _mm512_inserti64x4(_mm512_castsi256_si512(low), high, 1);
}
inline __m256i LowHalf(__m512i v) {
    return _mm512_castsi512_si256(v);
}
inline __m256i HighHalf(__m512i v) {
    return _mm512_extracti64x4_epi64(v, 1);
}
#if !defined(_mm512_srai_epi32)
inline __m512i _mm512_srai_epi32(__m512i v, int n) {
    return Join(_mm256_srai_epi32(LowHalf(v), n), _mm256_srai_epi32(HighHalf(v), n));
}
#endif
#if !defined(_mm512_mulhi_epu16)
inline __m512i _mm512_mulhi_epu16(__m512i a, __m512i b) {
    return Join(_mm256_mulhi_epu16(LowHalf(a), LowHalf(b)),
                _mm256_mulhi_epu16(HighHalf(a), HighHalf(b)));
}
#endif
#if !defined(_mm512_cvtepi16_epi32)
inline __m512i _mm512_cvtepi16_epi32(__m256i v) {
    return Join(_mm256_cvtepi16_epi32(_mm256_castsi256_si128(v)),
                _mm256_cvtepi16_epi32(_mm256_extracti128_si256(v, 1)));
}
#endif
#if !defined(_mm512_cvtepu16_epi32)
inline __m512i _mm512_cvtepu16_epi32(__m256i v) {
    return Join(_mm256_cvtepu16_epi32(_mm256_castsi256_si128(v)),
                _mm256_cvtepu16_epi32(_mm256_extracti128_si256(v, 1)));
}
#endif
#if !defined(_mm512_cvtepi8_epi32)
inline __m512i _mm512_cvtepi8_epi32(__m128i v) {
    return Join(_mm256_cvtepi8_epi32(v), _mm256_cvtepi8_epi32(_mm_srli_si128(v, 8)));
}
#endif
#endif

TONEWELL_AVX512 inline void AddPairs512(samplepair_t *out, __m512i v) {
    void *p = out;
    _mm512_storeu_si512(p, _mm512_add_epi32(_mm512_loadu_si512(p), v));
}

TONEWELL_AVX512 inline void AddPairs256(samplepair_t *out, __m256i v) {
    __m256i *p = reinterpret_cast<__m256i *>(out);
    _mm256_storeu_si256(p, _mm256_add_epi32(_mm256_loadu_si256(p), v));
}

// The left and right values of one frame as one 64-bit lane, left low.
TONEWELL_AVX512 inline __m512i PairOf(int32_t left, int32_t right) {
    const uint64_t lane =
        (uint64_t{static_cast<uint32_t>(right)} << 32) | static_cast<uint32_t>(left);
    return _mm512_set1_epi64(static_cast<long long>(lane));
}

// Dword indices that double each of the first, or the last, eight values.
TONEWELL_AVX512 inline __m512i DoubleLow() {
    return _mm512_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7);
}
TONEWELL_AVX512 inline __m512i DoubleHigh() {
    return _mm512_setr_epi32(8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15);
}

// As LowTerm in kernels_sse2.cpp: the exact (s x lo) >> 8 per word.
TONEWELL_AVX512 inline __m512i LowTerm512(__m512i sd, __m512i w) {
    const __m512i unsigned_high = _mm512_mulhi_epu16(sd, w);
    const __m512i negative_fix = _mm512_and_si512(_mm512_srai_epi16(sd, 15), w);
    return _mm512_sub_epi16(unsigned_high, negative_fix);
}

}  // namespace

// The split form of kernels_sse2.cpp. The samples are zero-extended to
// dwords and doubled in place (s in both words of its dword); a dword
// permute up front orders them so that the in-lane unpacks give frames
// 0..7 in one result and 8..15 in the other.
//
// A kernel here calls another of this file through an internal name: the
// emulated build's copies would otherwise meet the native ones by
// argument-dependent lookup.
namespace {

TONEWELL_AVX512 void MixSplit(samplepair_t *out, const int16_t *in, int count, int32_t lscale,
                              int32_t rscale) {
    const int32_t lhi = lscale >> 8, rhi = rscale >> 8;
    if (lhi < -32768 || lhi > 32767 || rhi < -32768 || rhi > 32767) {
        S_Mix16_C(out, in, count, lscale, rscale);
        return;
    }
    const auto word = [](int32_t v) { return static_cast<uint32_t>(static_cast<uint16_t>(v)); };
    // Words lo << 8 for left, right; and hi, 1, hi, 1 for the pmaddwd.
    const __m512i w = _mm512_set1_epi32(
        static_cast<int>(word((rscale & 255) << 8) << 16 | word((lscale & 255) << 8)));
    const uint64_t hi_lane =
        uint64_t{word(lhi)} | uint64_t{1} << 16 | uint64_t{word(rhi)} << 32 | uint64_t{1} << 48;
    const __m512i hi = _mm512_set1_epi64(static_cast<long long>(hi_lane));
    // Sample pairs 0,4,1,5,2,6,3,7: 128-bit lane k then holds frames 2k,
    // 2k + 1 (for the low unpack) and 2k + 8, 2k + 9 (for the high one).
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);

    int i = 0;
    for (; i + 16 <= count; i += 16) {
        __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + i));
        s = _mm256_permutevar8x32_epi32(s, order);
        const __m512i z = _mm512_cvtepu16_epi32(s);
        const __m512i sd = _mm512_or_si512(z, _mm512_slli_epi32(z, 16));
        const __m512i lo = LowTerm512(sd, w);
        AddPairs512(out + i, _mm512_madd_epi16(_mm512_unpacklo_epi16(sd, lo), hi));
        AddPairs512(out + i + 8, _mm512_madd_epi16(_mm512_unpackhi_epi16(sd, lo), hi));
    }
    S_Mix16_Split_SSE2(out + i, in + i, count - i, lscale, rscale);
}

}  // namespace

TONEWELL_AVX512 void S_Mix16_Split_AVX512(samplepair_t *out, const int16_t *in, int count,
                                          int32_t lscale, int32_t rscale) {
    MixSplit(out, in, count, lscale, rscale);
}

// The 32-bit multiply: sign-extend sixteen samples, double each in a
// permute, multiply by the interleaved scales. One 8-frame step at 256 bits
// takes the first part of the tail, the reference the rest.
TONEWELL_AVX512 void S_Mix16_Mul32_AVX512(samplepair_t *out, const int16_t *in, int count,
                                          int32_t lscale, int32_t rscale) {
    if (lscale <= -65536 || lscale >= 65536 || rscale <= -65536 || rscale >= 65536) {
        MixSplit(out, in, count, lscale, rscale);
        return;
    }
    const __m512i scale = PairOf(lscale, rscale);
    const __m512i low = DoubleLow(), high = DoubleHigh();
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m512i s =
            _mm512_cvtepi16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + i)));
        AddPairs512(out + i, _mm512_srai_epi32(
                                 _mm512_mullo_epi32(_mm512_permutexvar_epi32(low, s), scale), 8));
        AddPairs512(
            out + i + 8,
            _mm512_srai_epi32(_mm512_mullo_epi32(_mm512_permutexvar_epi32(high, s), scale), 8));
    }
    if (count - i >= 8) {
        const __m256i scale256 = _mm512_castsi512_si256(scale);
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
        const __m256i d0 = _mm256_cvtepi16_epi32(_mm_unpacklo_epi16(s, s));
        const __m256i d1 = _mm256_cvtepi16_epi32(_mm_unpackhi_epi16(s, s));
        AddPairs256(out + i, _mm256_srai_epi32(_mm256_mullo_epi32(d0, scale256), 8));
        AddPairs256(out + i + 4, _mm256_srai_epi32(_mm256_mullo_epi32(d1, scale256), 8));
        i += 8;
    }
    S_Mix16_C(out + i, in + i, count - i, lscale, rscale);
}

// As the 32-bit-multiply kernels of the 8-bit mix in the narrower sets: the
// row's entry is (j as int8) x row[1].
TONEWELL_AVX512 void S_Mix8_Mul32_AVX512(samplepair_t *out, const uint8_t *in, int count,
                                         const int32_t *lrow, const int32_t *rrow) {
    const __m512i scale = PairOf(lrow[1], rrow[1]);
    const __m512i low = DoubleLow(), high = DoubleHigh();
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m512i b =
            _mm512_cvtepi8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i)));
        AddPairs512(out + i, _mm512_mullo_epi32(_mm512_permutexvar_epi32(low, b), scale));
        AddPairs512(out + i + 8, _mm512_mullo_epi32(_mm512_permutexvar_epi32(high, b), scale));
    }
    if (count - i >= 8) {
        const __m256i scale256 = _mm512_castsi512_si256(scale);
        const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(in + i));
        const __m128i d = _mm_unpacklo_epi8(b, b);  // each byte twice
        AddPairs256(out + i, _mm256_mullo_epi32(_mm256_cvtepi8_epi32(d), scale256));
        AddPairs256(out + i + 4,
                    _mm256_mullo_epi32(_mm256_cvtepi8_epi32(_mm_srli_si128(d, 8)), scale256));
        i += 8;
    }
    S_Mix8_C(out + i, in + i, count - i, lrow, rrow);
}

// packssdw saturates to the device clamp, as in the SSE2 transfer; it packs
// within 128-bit lanes, so the eight words are taken from the lanes in
// order (0, 2, 4, 6 of the packed register, then 1, 3, 5, 7), each an atomic
// store into the ring.
TONEWELL_AVX512 void S_Transfer16_AVX512(int16_t *out, const samplepair_t *in, int count) {
    int i = 0;
    if (count > 0 && RingHeadBytes(reinterpret_cast<uint8_t *>(out), sizeof(RingWord)) != 0) {
        S_Transfer16_C(out, in, 1);
        i = 1;
    }
    uint8_t *to = reinterpret_cast<uint8_t *>(out);
    for (; i + 16 <= count; i += 16) {
        const __m512i a = _mm512_srai_epi32(_mm512_loadu_si512(in + i), 8);
        const __m512i b = _mm512_srai_epi32(_mm512_loadu_si512(in + i + 8), 8);
        const __m512i v = _mm512_packs_epi32(a, b);
        const __m256i low = _mm512_castsi512_si256(v);
        const __m256i high = _mm512_extracti64x4_epi64(v, 1);
        const __m128i lanes[4] = {_mm256_castsi256_si128(low), _mm256_extracti128_si256(low, 1),
                                  _mm256_castsi256_si128(high), _mm256_extracti128_si256(high, 1)};
        uint8_t *w = to + 4 * i;
        for (int k = 0; k < 4; k++) {
            RingStoreWord(w + 8 * k, static_cast<RingWord>(_mm_cvtsi128_si64(lanes[k])));
            RingStoreWord(w + 32 + 8 * k, static_cast<RingWord>(_mm_extract_epi64(lanes[k], 1)));
        }
    }
    S_Transfer16_SSE2(out + 2 * i, in + i, count - i);
}

#if defined(TONEWELL_AVX512_EMULATED)
}  // namespace avx512_emulated
#endif

#endif
