/*
 * Turns a gain at a fixed reference frequency and a sample rate into a smoothing coefficient
 * stored in the filter.
 */
#include "lowpass.h"

#include <cmath>

#include "zarv_common.h"

lowpass_t s_lowpass;

void S_SetupLowpass(lowpass_t *filter, float gain, int rate) {
    const float g = Clamp(gain, 0.01f, 1.0f);
    // 2 pi x 5000 Hz: the filter's reference frequency is fixed.
    const float c = std::cos(31415.928f / static_cast<float>(rate));
    float a = 0.0f;
    // At a gain of 1 the division below would be 0/0, so the coefficient stays 0.
    if (g < 0.9999f) {
        a = (1.0f - g * c - std::sqrt(2.0f * g * (1.0f - c) - g * g * (1.0f - c * c))) / (1.0f - g);
    }
    filter->coeff = a;
    filter->gain = gain;
    filter->initialized = 0;
}

void S_ApplyLowpass(lowpass_t *, int, samplepair_t *) {}
