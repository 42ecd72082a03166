// SSE2 kernels: the x86-64 baseline, so these need no run-time check.
// Built with -ffp-contract=off (audio/CMakeLists.txt), for the filter's sake
// as in kernels_c.cpp.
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
#include "mix/kernels.h"

#if defined(TONEWELL_MIX_X86)

#include <emmintrin.h>

#include <cmath>
#include <cstring>

#include "output/ring.h"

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

void S_Mix16_Split_SSE2(samplepair_t *out, const int16_t *in, int count, int32_t lscale,
                        int32_t rscale) {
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
// The four frames leave the register as two words, each an atomic store.
void S_Transfer16_SSE2(int16_t *out, const samplepair_t *in, int count) {
    int i = 0;
    if (count > 0 && RingHeadBytes(reinterpret_cast<uint8_t *>(out), sizeof(RingWord)) != 0) {
        S_Transfer16_C(out, in, 1);
        i = 1;
    }
    uint8_t *to = reinterpret_cast<uint8_t *>(out);
    for (; i + 4 <= count; i += 4) {
        const __m128i *p = reinterpret_cast<const __m128i *>(in + i);
        const __m128i a = _mm_srai_epi32(_mm_loadu_si128(p), 8);
        const __m128i b = _mm_srai_epi32(_mm_loadu_si128(p + 1), 8);
        const __m128i v = _mm_packs_epi32(a, b);
        RingStoreWord(to + 4 * i, static_cast<RingWord>(_mm_cvtsi128_si64(v)));
        RingStoreWord(to + 4 * i + 8,
                      static_cast<RingWord>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(v, v))));
    }
    S_Transfer16_C(out + 2 * i, in + i, count - i);
}

// ---- The underwater filter ------------------------------------------------

namespace {

// One one-pole stage, y <- x + a (y - x), for left and right at once in the
// two low lanes. cvttps2dq gives INT32_MIN for what lies outside the int
// range, as FilterTrunc does.
inline __m128i Stage2(__m128i y, __m128i x, __m128 a) {
    const __m128 scaled = _mm_mul_ps(_mm_cvtepi32_ps(_mm_sub_epi32(y, x)), a);
    return _mm_cvttps_epi32(_mm_add_ps(scaled, _mm_cvtepi32_ps(x)));
}

}  // namespace

// Half the instructions of the plain loop; the chain through each stage is
// as long as before, so the gain is in what the core can overlap with it.
void S_Lowpass_TwoLane_SSE2(int32_t *state, float coeff, samplepair_t *buffer, int count) {
    const __m128 a = _mm_set1_ps(coeff);
    __m128i s1 = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(state));
    __m128i s2 = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(state + 2));
    for (int i = 0; i < count; i++) {
        __m128i *p = reinterpret_cast<__m128i *>(buffer + i);
        s1 = Stage2(s1, _mm_loadl_epi64(p), a);
        s2 = Stage2(s2, s1, a);
        _mm_storel_epi64(p, s2);
    }
    _mm_storel_epi64(reinterpret_cast<__m128i *>(state), s1);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(state + 2), s2);
}

namespace {

// A vector of [stage1 left, stage1 right, stage2 left, stage2 right] run
// skewed: a step takes stage 1 of frame k and stage 2 of frame k - 1 (whose
// input, stage 1 of k - 1, is already in the vector), so one side's whole
// filter is one chain of one stage a frame in one register.
inline __m128i LowHalfOf(__m128i low, __m128i high) {  // [low.lo, high.hi]
    return _mm_castpd_si128(_mm_move_sd(_mm_castsi128_pd(high), _mm_castsi128_pd(low)));
}
inline __m128i LoadPair(const samplepair_t *p) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
}
inline void StoreStage2(samplepair_t *p, __m128i v) {
    _mm_storeh_pd(reinterpret_cast<double *>(p), _mm_castsi128_pd(v));
}
// From [s1(k - 1), s2(k - 1)] to [s1(k), s2(k - 1)].
inline __m128i SkewStart(__m128i v, const samplepair_t *in, __m128 a) {
    return LowHalfOf(Stage2(v, LoadPair(in), a), v);
}
// From [s1(k - 1), s2(k - 2)] to [s1(k), s2(k - 1)].
inline __m128i SkewStep(__m128i v, const samplepair_t *in, __m128 a) {
    return Stage2(v, _mm_unpacklo_epi64(LoadPair(in), v), a);
}
// From [s1(k), s2(k - 1)] to [s1(k), s2(k)].
inline __m128i SkewEnd(__m128i v, __m128 a) {
    return LowHalfOf(v, Stage2(v, _mm_unpacklo_epi64(v, v), a));
}

constexpr int kSegments = 4;
constexpr int kMaxStretch = PAINT_BUFFER_SIZE;

// Frames after which a guessed start no longer shows: each stage shrinks a
// difference of states by |a| a frame, and 48 halvings take the widest
// difference well below one. 0 where the filter does not forget (|a| near
// or above 1, NaN); a = 0 forgets at once.
int ForgetFrames(float a) {
    if (a == 0.0f) return 1;
    const float m = std::fabs(a);
    if (!(m < 0.98f)) return 0;
    return static_cast<int>(std::ceil(48.0f / -std::log2(m)));
}

// One stretch of at most kMaxStretch frames, cut in kSegments run side by
// side; false where the cut would not pay, and nothing is touched then.
// Segment 0 starts from the true state. Every later one starts `warm`
// frames before its own first frame from a guess (its input there, in both
// stages), writes nothing while it warms up, and keeps its inputs. Its
// outputs stand only if its state on reaching its first frame is the true
// one in all four values, for then every later value is the reference's
// too; else the segment is filtered again from the true state. The output
// is thus the plain loop's for every input; a guess that fails (a quiet,
// slowly moving input can hold the two runs one apart) costs time only.
bool SegmentedStretch(int32_t *state, float coeff, samplepair_t *buffer, int count) {
    const int warm = ForgetFrames(coeff);
    if (warm == 0) return false;
    const int length = (count - warm) / kSegments;  // each later segment's
    const int steps = length + warm;
    if (length < 16 || steps * 5 > count * 4) return false;

    const __m128 a = _mm_set1_ps(coeff);
    samplepair_t saved[kMaxStretch];
    samplepair_t *in[kSegments];
    __m128i v[kSegments], guessed[kSegments];
    in[0] = buffer;
    v[0] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(state));
    for (int j = 1; j < kSegments; j++) {
        in[j] = buffer + steps + (j - 1) * length - warm;
        const __m128i x = LoadPair(in[j]);
        v[j] = _mm_unpacklo_epi64(x, x);
    }
    // A segment reads each frame before the one below it writes it there.
    for (int j = 0; j < kSegments; j++) v[j] = SkewStart(v[j], in[j], a);
    for (int t = 1; t < warm; t++) {
        v[0] = SkewStep(v[0], in[0] + t, a);
        StoreStage2(in[0] + t - 1, v[0]);
        for (int j = 1; j < kSegments; j++) v[j] = SkewStep(v[j], in[j] + t, a);
    }
    for (int j = 1; j < kSegments; j++) guessed[j] = v[j];  // stage 1 at the first frame
    v[0] = SkewStep(v[0], in[0] + warm, a);
    StoreStage2(in[0] + warm - 1, v[0]);
    for (int j = 1; j < kSegments; j++) {
        saved[(j - 1) * length] = in[j][warm];
        v[j] = SkewStep(v[j], in[j] + warm, a);
        guessed[j] = LowHalfOf(guessed[j], v[j]);  // and stage 2
    }
    for (int t = warm + 1; t < steps; t++) {
        v[0] = SkewStep(v[0], in[0] + t, a);
        StoreStage2(in[0] + t - 1, v[0]);
        for (int j = 1; j < kSegments; j++) {
            saved[(j - 1) * length + t - warm] = in[j][t];
            v[j] = SkewStep(v[j], in[j] + t, a);
            StoreStage2(in[j] + t - 1, v[j]);
        }
    }
    for (int j = 0; j < kSegments; j++) {
        v[j] = SkewEnd(v[j], a);
        StoreStage2(in[j] + steps - 1, v[j]);
    }

    alignas(16) int32_t truth[4];
    _mm_store_si128(reinterpret_cast<__m128i *>(truth), v[0]);
    for (int j = 1; j < kSegments; j++) {
        alignas(16) int32_t guess[4];
        _mm_store_si128(reinterpret_cast<__m128i *>(guess), guessed[j]);
        if (std::memcmp(guess, truth, sizeof(truth)) == 0) {
            _mm_store_si128(reinterpret_cast<__m128i *>(truth), v[j]);
            continue;
        }
        samplepair_t *first = in[j] + warm;
        std::memcpy(first, saved + (j - 1) * length, sizeof(samplepair_t) * length);
        S_Lowpass_TwoLane_SSE2(truth, coeff, first, length);
    }
    const int done = steps + (kSegments - 1) * length;
    S_Lowpass_TwoLane_SSE2(truth, coeff, buffer + done, count - done);
    std::memcpy(state, truth, sizeof(truth));
    return true;
}

}  // namespace

// The recurrence has no parallelism within a side, and the plain and the
// two-lane loops wait one stage's latency a frame; this one runs four
// stretches of the chain at once, at the price of a guessed start for the
// three later ones, checked as above.
void S_Lowpass_Segmented_SSE2(int32_t *state, float coeff, samplepair_t *buffer, int count) {
    for (int done = 0; done < count; done += kMaxStretch) {
        const int n = count - done < kMaxStretch ? count - done : kMaxStretch;
        if (!SegmentedStretch(state, coeff, buffer + done, n))
            S_Lowpass_TwoLane_SSE2(state, coeff, buffer + done, n);
    }
}

#endif
