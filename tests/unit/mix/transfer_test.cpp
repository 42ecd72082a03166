/*
 * Checks the step from mix to ring: S_WriteOutput takes the frames from painted_time up to a given
 * end, read from index 0 of the paint buffer, turns each value into a sample and stores it at its
 * time wrapped to the ring. A test sets clock and paint buffer together, writes one stretch and
 * reads the ring back. The 16-bit stereo path runs under several kernel sets, while 8-bit and mono
 * output use a borrowed ring description that has to be put back. The last test turns on the tone,
 * which overrides the mix.
 */
#include "mix/transfer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "mix/kernel_pick.h"
#include "output/ring.h"
#include "state/state.h"
#include "support/backend_fixture.h"

namespace {

class TransferTest : public StartedBackendTest {
protected:
    int16_t *Ring16() { return reinterpret_cast<int16_t *>(s_output.buffer); }
    int Frames() const { return s_output.samples / 2; }
};

struct Conversion {
    int32_t mix;
    int16_t sample;
};
// A mix value carries 8 fraction bits. The shift rounds down, not towards zero, so -1 stays -1 and
// -257 becomes -2. Clamping comes after it: 32767 x 256 + 255 still shifts to 32767, and one more
// is the first value to be cut.
const Conversion kConversions[] = {
    {0, 0},
    {256, 1},
    {255, 0},
    {-1, -1},
    {-256, -1},
    {-257, -2},
    {32767 * 256, 32767},
    {32767 * 256 + 255, 32767},
    {32768 * 256, 32767},
    {INT32_MAX, 32767},
    {-32768 * 256, -32768},
    {-32767 * 256 - 1, -32768},
    {-32768 * 256 - 1, -32768},
    {INT32_MIN, -32768},
    {1000 * 256 + 17, 1000},
};

// Through the vector transfer and through the reference, at every lane.
TEST_F(TransferTest, ConversionShiftsAndClamps) {
    constexpr int n = static_cast<int>(std::size(kConversions));
    for (MixIsa isa : {MixIsa::C, S_BestMixIsa()}) {
        S_SetMixIsa(isa);
        // Each shift moves every value to the next lane, and the right side runs five entries
        // ahead of the left, so swapped sides would show.
        for (int shift = 0; shift < 4; shift++) {
            SCOPED_TRACE(testing::Message() << static_cast<int>(isa) << " shift " << shift);
            painted_time = 64;
            for (int i = 0; i < 2 * n; i++) {
                paint_buffer[static_cast<size_t>(i)] = {kConversions[(i + shift) % n].mix,
                                                        kConversions[(i + shift + 5) % n].mix};
            }
            S_WriteOutput(64 + 2 * n);
            for (int i = 0; i < 2 * n; i++) {
                EXPECT_EQ(Ring16()[2 * (64 + i)], kConversions[(i + shift) % n].sample) << i;
                EXPECT_EQ(Ring16()[2 * (64 + i) + 1], kConversions[(i + shift + 5) % n].sample)
                    << i;
            }
        }
    }
    for (const Conversion &c : kConversions) EXPECT_EQ(MixToSample(c.mix), c.sample) << c.mix;
}

// Stretches from a frame before the ring's end (odd and even, so the kernels
// start on and off a word boundary), with every kernel set: ending exactly
// at the ring's end, and running over it into the head.
TEST_F(TransferTest, StretchAcrossTheRingEndLandsAsTailAndHead) {
    struct Stretch {
        int before_end;
        int length;
    };
    const Stretch stretches[] = {{5, 12}, {6, 6}, {7, 7}, {40, 40}, {41, 41}, {37, 70}, {2, 3}};
    const int frames = Frames();
    const int bytes = s_output.samples * 2;
    for (MixIsa isa : {MixIsa::C, MixIsa::SSE2, S_BestMixIsa()}) {
        S_SetMixIsa(isa);
        for (const Stretch &st : stretches) {
            SCOPED_TRACE(testing::Message() << static_cast<int>(isa) << " " << st.before_end
                                            << " before the end, " << st.length << " frames");
            std::memset(s_output.buffer, 0x5a, static_cast<size_t>(bytes));
            // Near the end of the ring's third lap, so the write position has to be found by
            // wrapping the clock.
            painted_time = 3 * frames - st.before_end;
            for (int i = 0; i < st.length; i++)
                paint_buffer[static_cast<size_t>(i)] = {(i + 1) * 256, -(i + 1) * 256};

            S_WriteOutput(painted_time);  // empty stretch: nothing at all
            for (int b = 0; b < bytes; b++) ASSERT_EQ(s_output.buffer[b], 0x5a);

            S_WriteOutput(painted_time + st.length);
            for (int f = 0; f < frames; f++) {
                // Turns ring position f back into an index of the stretch. For {5, 12} the last
                // five positions give 0 to 4 and positions 0 to 6 give 5 to 11; position 7 gives
                // 12, past the stretch, and must keep its filler.
                const int i = (f - (frames - st.before_end) + frames) % frames;
                if (i >= st.length) {
                    ASSERT_EQ(static_cast<uint16_t>(Ring16()[2 * f]), 0x5a5a) << f;
                    ASSERT_EQ(static_cast<uint16_t>(Ring16()[2 * f + 1]), 0x5a5a) << f;
                } else {
                    ASSERT_EQ(Ring16()[2 * f], i + 1) << f;
                    ASSERT_EQ(Ring16()[2 * f + 1], -(i + 1)) << f;
                }
            }
        }
    }
}

// The general path, with a description other than the device's own.
TEST_F(TransferTest, EightBitMonoTakesTheLeftOfEachPair) {
    // Only the sndbuffer_t part is saved and put back. The buffer pointer will aim at local
    // vectors, so it must be restored before they go out of scope.
    const sndbuffer_t saved = s_output;
    std::vector<uint8_t> ring(64, 0x11);
    s_output.channels = 1;
    s_output.samplebits = 8;
    s_output.samples = 64;
    s_output.buffer = ring.data();

    painted_time = 60;  // runs over the end of the 64-byte ring
    const int32_t lefts[] = {0, 0x1234 * 256, -1, -32768 * 256, 32767 * 256, 0, 0, 0};
    for (int i = 0; i < 8; i++) paint_buffer[static_cast<size_t>(i)] = {lefts[i], 0x7000 * 256};
    S_WriteOutput(68);
    // An 8-bit sample is the high byte plus 128: 0x1234 gives 0x12 + 128 = 146. The right value
    // would give 0x70 + 128 = 240, which appears nowhere.
    const uint8_t want[] = {128, 0x12 + 128, 127 /* -1 >> 8 is -1 */, 0, 255, 128, 128, 128};
    for (int i = 0; i < 8; i++) EXPECT_EQ(ring[static_cast<size_t>((60 + i) & 63)], want[i]) << i;
    for (int b = 4; b < 60; b++) EXPECT_EQ(ring[static_cast<size_t>(b)], 0x11) << b;

    // 16-bit mono: the same walk, two bytes a value.
    std::vector<int16_t> ring16(32, 0x1111);
    s_output.samplebits = 16;
    s_output.samples = 32;
    s_output.buffer = reinterpret_cast<uint8_t *>(ring16.data());
    // The paint buffer still holds the pairs from above, so times 30 to 33 take the first four of
    // them, wrapping after 31.
    painted_time = 30;
    S_WriteOutput(34);
    EXPECT_EQ(ring16[30], 0);
    EXPECT_EQ(ring16[31], 0x1234);
    EXPECT_EQ(ring16[0], -1);
    EXPECT_EQ(ring16[1], -32768);
    EXPECT_EQ(ring16[2], 0x1111);

    static_cast<sndbuffer_t &>(s_output) = saved;
}

TEST_F(TransferTest, TestToneReplacesTheMix) {
    engine.SetCvar("s_testsound", "1");
    painted_time = 0;
    for (auto &p : paint_buffer) p = {777 * 256, 777 * 256};
    S_WriteOutput(2048);
    int16_t peak = 0;
    for (int t = 0; t < 2048; t++) {
        const float s = std::sin(static_cast<float>(t) * 0.1f) * 20000.0f * 256.0f;
        const int16_t want = MixToSample(static_cast<int32_t>(s));
        ASSERT_EQ(Ring16()[2 * t], want) << t;
        ASSERT_EQ(Ring16()[2 * t + 1], want) << t;
        if (want > peak) peak = want;
    }
    EXPECT_EQ(Ring16()[0], 0);
    // 2048 frames hold more than 32 rounds of the wave, enough for some sample to land close to
    // the crest of 20000.
    EXPECT_GE(peak, 19990);
    EXPECT_LE(peak, 20000);
    // About every 62.83 frames the wave comes round again.
    EXPECT_NEAR(Ring16()[2 * 63], Ring16()[2 * 0], 600);

    // Truncated to 0, the setting lets the mix through.
    engine.SetCvar("s_testsound", "0.5");
    painted_time = 5000;
    for (int i = 0; i < 10; i++) paint_buffer[static_cast<size_t>(i)] = {i * 256, -i * 256};
    S_WriteOutput(5010);
    for (int i = 0; i < 10; i++) {
        EXPECT_EQ(Ring16()[2 * (5000 + i)], i);
        // The tone is written into the paint buffer itself, so an unchanged right side shows that
        // it stayed off.
        EXPECT_EQ(paint_buffer[static_cast<size_t>(i)].right, -i * 256);
    }
}

}  // namespace
