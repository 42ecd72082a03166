// Conversion of the paint buffer into device samples in the output ring.
//
// Called by the painter on the engine's thread, while the audio thread may
// read other parts of the ring (output/ring.h holds that contract). The
// only writer of mixed data into the ring; owns nothing.
#pragma once

#include <cstdint>

#include "state/state.h"
#include "zarv_common.h"

// Converts the frames from painted_time up to endtime (at most
// PAINT_BUFFER_SIZE of them) into the ring; with "s_testsound" on, the
// paint buffer is first overwritten with the test tone. Does nothing
// while no device is open.
void S_WriteOutput(int endtime);
// Converts pairs of the sample times from up to endtime into the ring, at
// most one ring of them: a stretch of the mix written again (a late start,
// mix/late_start.h).
void S_WritePairs(const samplepair_t *pairs, int from, int endtime);

// One mix value to a 16-bit device sample, clamped by the engine's own
// helper. The vector transfers saturate with their own instructions; the
// kernel tests hold them equal to this.
inline int16_t MixToSample(int32_t v) {
    return static_cast<int16_t>(ClampI(v >> 8, -32768, 32767));
}
