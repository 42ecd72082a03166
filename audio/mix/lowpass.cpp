// The underwater filter's set-up and its entry; the recurrence itself is a
// kernel of each instruction set (mix/kernels.h).
//
// Built with -ffp-contract=off (audio/CMakeLists.txt): the coefficient must
// come out the same on cores with and without a fused multiply-add.
#include "mix/lowpass.h"

#include <cmath>
#include <cstdint>

#include "mix/kernel_pick.h"
#include "zarv_common.h"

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
