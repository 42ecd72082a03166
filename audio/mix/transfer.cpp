#include "mix/transfer.h"

#include <cmath>

#include "mix/kernel_pick.h"
#include "output/ring.h"
#include "state/state.h"
#include "state/thread_check.h"

namespace {

// The diagnostic tone replaces the mix: amplitude 20000, 0.1 radian a frame,
// in single precision through the C runtime's sine, so the values are the
// runtime's and not the same on every build: the Windows build's device
// samples differ from glibc's by one step at 38 of the first 4 million tone
// times (its mix values, by one, at 9665).
void WriteTestTone(int endtime) {
    for (int i = 0; painted_time + i < endtime; i++) {
        const float s = std::sin(static_cast<float>(painted_time + i) * 0.1f) * 20000.0f * 256.0f;
        const int32_t v = static_cast<int32_t>(s);
        paint_buffer[static_cast<size_t>(i)].left = v;
        paint_buffer[static_cast<size_t>(i)].right = v;
    }
}

// Mono or 8-bit descriptions: one value at a time, masked into the ring.
void WriteGeneral(const samplepair_t *pairs, int from, int endtime) {
    const int channels = s_output.channels;
    if (channels != 1 && channels != 2) return;  // step would walk off the pairs
    const int32_t *p = &pairs[0].left;
    const int mask = s_output.samples - 1;
    const int step = 3 - channels;
    int n = (endtime - from) * channels;
    int out = (from * channels) & mask;

    if (s_output.samplebits == 16) {
        for (; n > 0; n--, p += step) {
            const int16_t v = MixToSample(*p);
            RingCopyIn(s_output.buffer + 2 * out, reinterpret_cast<const uint8_t *>(&v), 2);
            out = (out + 1) & mask;
        }
    } else if (s_output.samplebits == 8) {
        for (; n > 0; n--, p += step) {
            RingStoreByte(s_output.buffer + out,
                          static_cast<uint8_t>((MixToSample(*p) >> 8) + 128));
            out = (out + 1) & mask;
        }
    }
}

}  // namespace

void S_WriteOutput(int endtime) {
    TONEWELL_ASSERT_ENGINE_THREAD();
    if (s_output.buffer == nullptr) return;
    if (CvarInt(s_testsound) != 0) WriteTestTone(endtime);
    S_WritePairs(paint_buffer.data(), painted_time, endtime);
}

void S_WritePairs(const samplepair_t *pairs, int from, int endtime) {
    TONEWELL_ASSERT_ENGINE_THREAD();
    if (s_output.buffer == nullptr) return;

    if (s_output.samplebits != 16 || s_output.channels != 2) {
        WriteGeneral(pairs, from, endtime);
        return;
    }

    // The device's own format: the kernel stores straight into the ring, in
    // whole runs, at most two (tail, then head), through the ring's atomic
    // stores: the device may be reading the same bytes when the mix is late.
    const int frames = s_output.samples / 2;
    const Transfer16Fn transfer = S_ActiveKernels().transfer16->fn;
    int t = from;
    while (t < endtime) {
        const int pos = t & (frames - 1);
        const int count = endtime - t < frames - pos ? endtime - t : frames - pos;
        transfer(reinterpret_cast<int16_t *>(s_output.buffer + 4 * pos), pairs + (t - from), count);
        t += count;
    }
}
