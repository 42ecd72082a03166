// The underwater filter: two cascaded one-pole low-pass stages per side.
#pragma once

#include "state/state.h"

struct lowpass_t {
    float coeff;  // 0 passes the input unchanged
    float gain;   // the gain of the last set-up, as passed
    int32_t stage1_left;
    int32_t stage1_right;
    int32_t stage2_left;
    int32_t stage2_right;
    int32_t initialized;  // 0: stage values are stale, zeroed before the next sample
};

extern lowpass_t s_lowpass;

void S_SetupLowpass(lowpass_t *filter, float gain, int rate);
void S_ApplyLowpass(lowpass_t *filter, int count, samplepair_t *buffer);
