// The underwater filter's set-up, its entry, and its two recurrence kernels.
//
// Built with -ffp-contract=off (audio/CMakeLists.txt): each stage's product
// and sum must round separately, and a fused multiply-add would give other
// integers on cores that have one.
#include "mix/lowpass.h"

#include <cmath>
#include <cstdint>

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
