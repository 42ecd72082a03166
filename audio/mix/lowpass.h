// The underwater filter: two cascaded one-pole low-pass stages per side.
//
// Called on the engine's thread only: the set-up by the device start-up and
// the frame update, the filter by the painter on each chunk while the camera
// is under a surface. Owns s_lowpass, the one instance the painter uses.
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

// Stores the coefficient for gain at rate and marks the state stale.
void S_SetupLowpass(lowpass_t *filter, float gain, int rate);
// Filters count pairs in place with the active filter kernel (mix/kernel_pick.h);
// a count of 0 or less touches nothing, not even the stale mark.
void S_ApplyLowpass(lowpass_t *filter, int count, samplepair_t *buffer);
