// Conversion of the paint buffer into device samples in the output ring.
#pragma once

#include <cstdint>

// Converts the frames from painted_time up to endtime (at most
// PAINT_BUFFER_SIZE of them) into the ring.
void S_WriteOutput(int endtime);

// One mix value to a 16-bit device sample.
inline int16_t MixToSample(int32_t v) {
    const int32_t s = v >> 8;
    return static_cast<int16_t>(s < -32768 ? -32768 : (s > 32767 ? 32767 : s));
}
