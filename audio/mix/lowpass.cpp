// The underwater filter's set-up, its entry, and its recurrence kernels.
//
// Built with -ffp-contract=off (audio/CMakeLists.txt): each stage's product
// and sum must round separately, and a fused multiply-add would give other
// integers on cores that have one.
#include "mix/lowpass.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "mix/mix.h"
#include "zarv_common.h"

#if defined(TONEWELL_MIX_X86)
#include <emmintrin.h>
#endif

// Written by the device start-up and the frame update (set-up, staleness),
// and by the painter (the stage values); read by the painter. Engine thread.
lowpass_t s_lowpass;

void S_SetupLowpass(lowpass_t *filter, float gain, int rate) {
    const float g = Clamp(gain, 0.01f, 1.0f);
    // 2 pi x 5000 Hz: the filter's reference frequency is fixed.
    const float c = std::cos(31415.928f / static_cast<float>(rate));
    float a = 0.0f;
    if (g < 0.9999f) {
        a = (1.0f - g * c - std::sqrt(2.0f * g * (1.0f - c) - g * g * (1.0f - c * c))) / (1.0f - g);
    }
    filter->coeff = a;
    filter->gain = gain;
    filter->initialized = 0;
}

namespace {

// One one-pole stage, y <- x + a (y - x), in integer state.
inline int32_t Stage(int32_t y, int32_t x, float a) {
    const float scaled = static_cast<float>(WrapSub(y, x)) * a;
    const float sum = scaled + static_cast<float>(x);
    return FilterTrunc(sum);
}

#if defined(TONEWELL_MIX_X86)
// The same for left and right at once, in the two low lanes. cvttps2dq gives
// INT32_MIN for what lies outside the int range, as FilterTrunc does.
inline __m128i Stage2(__m128i y, __m128i x, __m128 a) {
    const __m128 scaled = _mm_mul_ps(_mm_cvtepi32_ps(_mm_sub_epi32(y, x)), a);
    return _mm_cvttps_epi32(_mm_add_ps(scaled, _mm_cvtepi32_ps(x)));
}
#endif

}  // namespace

// The recurrence is serial per side; the state stays in registers.
void S_Lowpass_C(int32_t *state, float coeff, samplepair_t *buffer, int count) {
    int32_t s1l = state[0], s1r = state[1], s2l = state[2], s2r = state[3];
    for (int i = 0; i < count; i++) {
        s1l = Stage(s1l, buffer[i].left, coeff);
        s2l = Stage(s2l, s1l, coeff);
        buffer[i].left = s2l;
        s1r = Stage(s1r, buffer[i].right, coeff);
        s2r = Stage(s2r, s1r, coeff);
        buffer[i].right = s2r;
    }
    state[0] = s1l;
    state[1] = s1r;
    state[2] = s2l;
    state[3] = s2r;
}

#if defined(TONEWELL_MIX_X86)
// Half the instructions of the plain loop; the chain through each stage is
// as long as before, so the gain is in what the core can overlap with it.
void S_Lowpass_SSE2(int32_t *state, float coeff, samplepair_t *buffer, int count) {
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
        S_Lowpass_SSE2(truth, coeff, first, length);
    }
    const int done = steps + (kSegments - 1) * length;
    S_Lowpass_SSE2(truth, coeff, buffer + done, count - done);
    std::memcpy(state, truth, sizeof(truth));
    return true;
}

}  // namespace

// The recurrence has no parallelism within a side, and the plain and the
// two-lane loops wait one stage's latency a frame; this one runs four
// stretches of the chain at once, at the price of a guessed start for the
// three later ones, checked as above.
void S_Lowpass_SSE2_Segmented(int32_t *state, float coeff, samplepair_t *buffer, int count) {
    for (int done = 0; done < count; done += kMaxStretch) {
        const int n = count - done < kMaxStretch ? count - done : kMaxStretch;
        if (!SegmentedStretch(state, coeff, buffer + done, n))
            S_Lowpass_SSE2(state, coeff, buffer + done, n);
    }
}
#endif

void S_ApplyLowpass(lowpass_t *filter, int count, samplepair_t *buffer) {
    if (count <= 0) return;
    if (!filter->initialized) {
        filter->initialized = 1;
        filter->stage1_left = filter->stage1_right = 0;
        filter->stage2_left = filter->stage2_right = 0;
    }
    int32_t state[4] = {filter->stage1_left, filter->stage1_right, filter->stage2_left,
                        filter->stage2_right};
    S_ActiveKernels().lowpass->fn(state, filter->coeff, buffer, count);
    filter->stage1_left = state[0];
    filter->stage1_right = state[1];
    filter->stage2_left = state[2];
    filter->stage2_right = state[3];
}
