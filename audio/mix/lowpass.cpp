#include "mix/lowpass.h"

#include <cmath>
#include <cstdint>

#include "zarv_common.h"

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

// float to int toward zero, with out-of-range values (and NaN) giving the
// x86 "integer indefinite" value rather than undefined behaviour.
inline int32_t FilterTrunc(float f) {
    if (f >= -2147483648.0f && f < 2147483648.0f) return static_cast<int32_t>(f);
    return INT32_MIN;
}

// One one-pole stage, y <- x + a (y - x), in integer state. The product and
// the sum are separate statements so that no compiler fuses them into one
// rounding: every build must give the same integers.
inline int32_t Stage(int32_t y, int32_t x, float a) {
    const float scaled = static_cast<float>(WrapSub(y, x)) * a;
    const float sum = scaled + static_cast<float>(x);
    return FilterTrunc(sum);
}

}  // namespace

void S_ApplyLowpass(lowpass_t *filter, int count, samplepair_t *buffer) {
    if (count <= 0) return;
    if (!filter->initialized) {
        filter->initialized = 1;
        filter->stage1_left = filter->stage1_right = 0;
        filter->stage2_left = filter->stage2_right = 0;
    }

    // The recurrence is serial per side; the state stays in registers.
    const float a = filter->coeff;
    int32_t s1l = filter->stage1_left, s1r = filter->stage1_right;
    int32_t s2l = filter->stage2_left, s2r = filter->stage2_right;
    for (int i = 0; i < count; i++) {
        s1l = Stage(s1l, buffer[i].left, a);
        s2l = Stage(s2l, s1l, a);
        buffer[i].left = s2l;
        s1r = Stage(s1r, buffer[i].right, a);
        s2r = Stage(s2r, s1r, a);
        buffer[i].right = s2r;
    }
    filter->stage1_left = s1l;
    filter->stage1_right = s1r;
    filter->stage2_left = s2l;
    filter->stage2_right = s2r;
}
