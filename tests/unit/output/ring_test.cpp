// The ring's sizing and its open and close: the callback's scratch area holds
// no more than kMaxRingBytes, so no description may promise a larger ring.
#include "output/ring.h"

#include <gtest/gtest.h>

namespace {

TEST(RingTest, OpensRingsOfThePowerOfTwoSizeOrRefusesThemWhole) {
    struct Case {
        int frequency, channels, samplebits;
        int samples;  // 0: refused
    } cases[] = {
        {44100, 2, 16, 32768},                         // exactly kMaxRingBytes
        {22050, 2, 16, 16384}, {48000, 2, 16, 16384},  // 10240 rounded up
        {44100, 1, 16, 16384}, {44100, 2, 8, 32768},
        {44100, 4, 16, 0},  // 65536 samples: twice what the scratch holds
        {22050, 8, 16, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.frequency << " Hz, " << c.channels << " channels, "
                                        << c.samplebits << " bits");
        s_output.read_pos.store(123);
        const bool opened = S_OpenRing(c.frequency, c.channels, c.samplebits);
        EXPECT_EQ(opened, c.samples != 0);
        EXPECT_EQ(s_output.read_pos.load(), 0);
        if (opened) {
            EXPECT_EQ(s_output.samples, c.samples);
            EXPECT_EQ(s_output.bytes, c.samples * c.samplebits / 8);
            EXPECT_EQ(s_output.bytes, S_RingBytesFor(c.frequency, c.channels, c.samplebits));
            EXPECT_EQ(s_output.speed, c.frequency);
            EXPECT_EQ(s_output.channels, c.channels);
            ASSERT_NE(s_output.buffer, nullptr);
            for (int i = 0; i < s_output.bytes; i++) ASSERT_EQ(s_output.buffer[i], 0) << i;
        } else {
            EXPECT_EQ(s_output.buffer, nullptr);
            EXPECT_EQ(s_output.bytes, 0);
            EXPECT_GT(S_RingBytesFor(c.frequency, c.channels, c.samplebits), kMaxRingBytes);
        }
        s_output.read_pos.store(77);
        S_CloseRing();
        EXPECT_EQ(s_output.buffer, nullptr);
        EXPECT_EQ(s_output.bytes, 0);
        EXPECT_EQ(s_output.read_pos.load(), 0);
    }
}

}  // namespace
