/*
 * Drives the painter one span at a time and reads back where its work shows: the paint buffer, the
 * 16-bit ring and the channel records. A test sets the clock and volume, puts sounds into channels
 * or the pending list, calls S_PaintChannels and compares with values worked out here. Clock,
 * buffers and channels are globals, so the order of the setup matters: a channel's end is counted
 * from painted_time, and expected mixes are taken after the paint has set mix_volume. The later
 * part runs vector kernels against the plain C ones on the same input and wants equal bits.
 */
#include "mix/paint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "mix/kernel_pick.h"
#include "mix/lowpass.h"
#include "mix/transfer.h"
#include "output/ring.h"
#include "state/state.h"
#include "streams/raw.h"
#include "support/backend_fixture.h"
#include "support/hand_sfx.h"
#include "support/kernel_groups.h"

namespace {

// The exact mix of one 16-bit sample: the product is never allowed to wrap.
int32_t Mix16(int s, int vol) {
    // The shift rounds down and leaves 8 fraction bits for MixToSample to drop. With mix_volume
    // 256, sample 1000 at volume 255 gives 1000 x 65280 >> 8 = 255000, which reaches the ring as
    // 996. A call made before S_PaintChannels would use the previous mix_volume.
    return static_cast<int32_t>((int64_t{s} * (int64_t{vol} * mix_volume)) >> 8);
}

// The expected test tone at time t, in 1/256 of a sample. The steps stay in float and in this
// order because the tests compare for equality, and another precision could change the last bits.
int32_t ToneMix(int t) {
    return static_cast<int32_t>(std::sin(static_cast<float>(t) * 0.1f) * 20000.0f * 256.0f);
}

class PaintTest : public StartedBackendTest {
protected:
    // The end is counted from the clock as it stands, so a test that moves painted_time afterwards
    // has to set end again. The returned reference shows what the painter later does to pos, end
    // and sfx.
    mixchannel_t &Play(int index, sfx_t *sfx, int left, int right) {
        mixchannel_t &ch = s_mix_channels[static_cast<size_t>(index)];
        std::memset(&ch, 0, sizeof(ch));
        ch.sfx = sfx;
        ch.left_vol = left;
        ch.right_vol = right;
        ch.pos = 0;
        ch.end = painted_time + sfx->cache->length;
        return ch;
    }

    // An 8-bit cache holding the given bytes.
    sfx_t *Sfx8(const char *name, const std::vector<uint8_t> &bytes, int loopstart = -1) {
        sfx_t *sfx = hand::Sfx(name, static_cast<int>(bytes.size()), {}, loopstart);
        sfx->cache->width = 1;
        std::memcpy(sfx->cache->data, bytes.data(), bytes.size());
        return sfx;
    }

    // Takes a playsound from the free list into the pending list.
    playsound_t *Pending(int begin, sfx_t *sfx) {
        // Taken from the head and appended at the tail, so the pending list keeps the order of the
        // calls, not of begin: queue the earlier sound first. The free list must hold an entry, or
        // its own head would be unlinked.
        playsound_t *ps = s_free_list.next;
        ps->prev->next = ps->next;
        ps->next->prev = ps->prev;
        ps->sfx = sfx;
        ps->volume = 255.0f;
        ps->entnum = engine.client.player_index + 1;
        ps->begin = static_cast<uint32_t>(begin);
        ps->next = &s_pending_list;
        ps->prev = s_pending_list.prev;
        s_pending_list.prev->next = ps;
        s_pending_list.prev = ps;
        return ps;
    }

    // Side 0 is left and 1 is right. The sample count covers both sides, hence the halving, and
    // the mask wraps t correctly only while the frame count is a power of two.
    int16_t Ring(int t, int side) {
        const int frames = s_output.samples / 2;
        return reinterpret_cast<int16_t *>(s_output.buffer)[2 * (t & (frames - 1)) + side];
    }
};

// Successive values let a mixed frame tell which sample it came from: with start 1, index i holds
// i + 1, and none is mistaken for silence.
std::vector<int16_t> Ramp(int n, int start = 0) {
    std::vector<int16_t> v(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) v[static_cast<size_t>(i)] = static_cast<int16_t>(start + i);
    return v;
}

// A target equal to the clock or behind it still refreshes mix_volume, but no chunk is run: the
// channel stays put, and the sound due at 400 is not issued although its time has passed.
TEST_F(PaintTest, NothingHappensAtOrBeforePaintedTime) {
    painted_time = 500;
    s_volume->value = 1.0f;
    sfx_t *sfx = hand::Sfx("a.wav", 100, Ramp(100, 1));
    mixchannel_t &ch = Play(0, sfx, 200, 200);
    Pending(400, sfx);
    S_PaintChannels(500);
    S_PaintChannels(10);
    EXPECT_EQ(mix_volume, 256);
    EXPECT_EQ(painted_time, 500);
    EXPECT_EQ(ch.pos, 0);
    EXPECT_NE(s_pending_list.next, &s_pending_list);
}

// The test tone leaves each chunk's times in the paint buffer, so the
// chunking can be read back from it.
TEST_F(PaintTest, SpanOf5000PaintsChunksOf2048_2048_904) {
    engine.SetCvar("s_testsound", "1");
    S_PaintChannels(5000);
    EXPECT_EQ(painted_time, 5000);
    EXPECT_EQ(paint_buffer[0].left, ToneMix(4096));
    EXPECT_EQ(paint_buffer[903].left, ToneMix(4999));
    // The last chunk wrote only 904 frames, so from here on the buffer still holds the second
    // chunk, which began at 2048.
    EXPECT_EQ(paint_buffer[904].left, ToneMix(2048 + 904));
    EXPECT_EQ(paint_buffer[2047].left, ToneMix(4095));
    // Every chunk reached the ring before the next one reused the buffer.
    for (int t = 0; t < 5000; t++) ASSERT_EQ(Ring(t, 0), MixToSample(ToneMix(t))) << t;
}

// A pending sound cuts the chunk at its begin time, so that its first sample falls on a chunk's
// first frame. The tone shows the cut: frame 0 of the buffer holds the time at which the last
// chunk began.
TEST_F(PaintTest, PendingSoundsAreIssuedOnTheirExactSample) {
    // Frame 1948 lies past both chunks: silence it here, not in an earlier test.
    std::fill(paint_buffer.begin(), paint_buffer.end(), samplepair_t{0, 0});
    engine.SetCvar("s_testsound", "1");
    sfx_t *sfx = hand::Sfx("a.wav", 50, Ramp(50, 1));

    Pending(100, sfx);
    S_PaintChannels(2048);
    EXPECT_EQ(s_pending_list.next, &s_pending_list);
    // Chunks [0,100) and [100,2048): the second one is 1948 long.
    EXPECT_EQ(paint_buffer[0].left, ToneMix(100));
    EXPECT_EQ(paint_buffer[1947].left, ToneMix(2047));
    EXPECT_EQ(paint_buffer[1948].left, 0);

    // Due at (or before) painted_time: issued first, then one whole chunk.
    Pending(1000, sfx);
    Pending(2048, sfx);
    S_PaintChannels(4096);
    EXPECT_EQ(s_pending_list.next, &s_pending_list);
    EXPECT_EQ(paint_buffer[0].left, ToneMix(2048));
    EXPECT_EQ(paint_buffer[2047].left, ToneMix(4095));
}

// The sound is over after 300 of the 1024 frames: sfx is cleared to release the channel, pos stops
// at the sample count, and the rest of the chunk must be zero.
TEST_F(PaintTest, NonLoopingSampleEndsInsideTheChunk) {
    mixchannel_t &ch = Play(0, hand::Sfx("a.wav", 300, std::vector<int16_t>(300, 1000)), 255, 100);
    S_PaintChannels(1024);
    EXPECT_EQ(ch.sfx, nullptr);
    EXPECT_EQ(ch.pos, 300);
    for (int i = 0; i < 1024; i++) {
        const int32_t want_l = i < 300 ? Mix16(1000, 255) : 0;
        const int32_t want_r = i < 300 ? Mix16(1000, 100) : 0;
        ASSERT_EQ(paint_buffer[static_cast<size_t>(i)].left, want_l) << i;
        ASSERT_EQ(paint_buffer[static_cast<size_t>(i)].right, want_r) << i;
    }
    EXPECT_EQ(Ring(0, 0), MixToSample(Mix16(1000, 255)));
    EXPECT_EQ(Ring(300, 0), 0);
}

// A looping cache restarts at loopstart; an entity loop always at 0.
TEST_F(PaintTest, LoopsContinueInsideTheChunk) {
    sfx_t *sfx = hand::Sfx("loop.wav", 300, Ramp(300, 1), 200);
    mixchannel_t &looping = Play(0, sfx, 256, 0);
    mixchannel_t &entity = Play(1, sfx, 0, 256);
    entity.entity_loop = 1;
    S_PaintChannels(1000);
    for (int i = 0; i < 1000; i++) {
        // After the first 300 samples the looping cache repeats its last 100: frame 399 reads
        // index 299 and frame 400 index 200 again. The entity loop ignores loopstart and reads
        // index 0 at frame 300.
        const int loop_index = i < 300 ? i : 200 + (i - 300) % 100;
        const int entity_index = i % 300;
        ASSERT_EQ(paint_buffer[static_cast<size_t>(i)].left, Mix16(loop_index + 1, 256)) << i;
        ASSERT_EQ(paint_buffer[static_cast<size_t>(i)].right, Mix16(entity_index + 1, 256)) << i;
    }
    EXPECT_EQ(looping.sfx, sfx);
    // The chunk ends just where a repeat ends, and the restart has already been done: 700 % 100 =
    // 0 gives pos 200 and end 1100. The entity loop restarted at 300, 600 and 900, so it stands at
    // 100 with its end at 1200.
    EXPECT_EQ(looping.pos, 200 + 700 % 100);
    EXPECT_EQ(looping.end, 1000 + 100 - 700 % 100);
    EXPECT_EQ(entity.pos, 1000 % 300);
    EXPECT_EQ(entity.end, 1200);
}

// With both volumes 0 the channel is passed over entirely, so even a span that runs past its end
// at 283 neither moves pos nor releases the sound.
TEST_F(PaintTest, SilentChannelIsNeitherPaintedNorAdvanced) {
    mixchannel_t &ch = Play(3, hand::Sfx("a.wav", 300, Ramp(300, 1)), 0, 0);
    ch.pos = 17;
    ch.end = 283;
    S_PaintChannels(600);
    EXPECT_EQ(ch.pos, 17);
    EXPECT_EQ(ch.end, 283);
    EXPECT_NE(ch.sfx, nullptr);
    for (int i = 0; i < 600; i++) ASSERT_EQ(paint_buffer[static_cast<size_t>(i)].left, 0);
}

// The 8-bit path takes its gain from a table row, the volume capped at 255 and divided by 8: 7
// gives row 0, 128 gives row 16, and 300 gives row 31 where the plain division would give 37.
TEST_F(PaintTest, EightBitRowsFollowTheVolume) {
    engine.SetCvar("s_volume", "1");
    S_BuildScaleTable();
    const std::vector<uint8_t> bytes = {0x00, 0x01, 0x7f, 0x80, 0xff, 0x40};
    struct Case {
        int vol;
        int row;
    };
    const Case cases[] = {{7, 0}, {8, 1}, {255, 31}, {300, 31}, {128, 16}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.vol);
        Play(0, Sfx8(("b" + std::to_string(c.vol) + ".wav").c_str(), bytes), c.vol, 255);
        const int start = painted_time;
        S_PaintChannels(start + 6);
        for (size_t i = 0; i < bytes.size(); i++) {
            EXPECT_EQ(paint_buffer[i].left, scale_table[c.row][bytes[i]]);
            EXPECT_EQ(paint_buffer[i].right, scale_table[31][bytes[i]]);
        }
    }
    // The table is indexed by the raw byte, but the byte counts as signed: 0x80 is -128, times 31
    // x 8 for the row and 256 for an s_volume of 1.
    EXPECT_EQ(scale_table[31][0x80], -128 * 31 * 8 * 256);
    EXPECT_EQ(scale_table[0][0x7f], 0);

    // The 16-bit path does not quantise or cap the volume.
    Play(0, hand::Sfx("c.wav", 4, std::vector<int16_t>(4, 1000)), 300, 255);
    S_PaintChannels(painted_time + 4);
    EXPECT_GT(paint_buffer[0].left, paint_buffer[0].right);
    EXPECT_EQ(paint_buffer[0].left, Mix16(1000, 300));
}

// S_BuildScaleTable holds s_volume within 0 to 2 by setting the cvar, and leaves modified at 0, so
// its own correction does not count as a new change.
TEST_F(PaintTest, VolumeOutOfRangeIsSetBackThroughCvarSet) {
    struct Case {
        const char *set;
        const char *corrected;
        float value;
    };
    const Case cases[] = {{"3", "2", 2.0f}, {"-1", "0", 0.0f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.set);
        engine.cvar_sets.clear();
        engine.SetCvar("s_volume", c.set);
        S_BuildScaleTable();
        ASSERT_EQ(engine.cvar_sets.size(), 1u);
        EXPECT_EQ(engine.cvar_sets[0].first, "s_volume");
        EXPECT_EQ(engine.cvar_sets[0].second, c.corrected);
        EXPECT_EQ(s_volume->value, c.value);
        EXPECT_EQ(s_volume->modified, 0);
        // The painter refreshes mix_volume, so one frame is painted before it is read.
        S_PaintChannels(painted_time + 1);
        EXPECT_EQ(mix_volume, static_cast<int>(c.value * 256));
        EXPECT_EQ(scale_table[31][1], static_cast<int>(31 * 8 * 256 * c.value));
    }
    for (int j = 0; j < 256; j++) EXPECT_EQ(scale_table[17][j], 0);
}

// A full-scale sample at volume 255 with s_volume 2 takes 255 x 512 x 32767,
// beyond 32 bits: the mix must still follow the formula.
TEST_F(PaintTest, FullScaleSixteenBitProductDoesNotWrap) {
    engine.SetCvar("s_volume", "2");
    S_BuildScaleTable();
    Play(0, hand::Sfx("loud.wav", 3, {32767, -32768, -32767}), 255, 254);
    S_PaintChannels(3);
    EXPECT_EQ(mix_volume, 512);
    EXPECT_EQ(paint_buffer[0].left, 16711170);  // 32767 x 130560 / 256
    EXPECT_EQ(paint_buffer[1].left, -16711680);
    EXPECT_EQ(paint_buffer[2].right, static_cast<int32_t>((-32767LL * 254 * 512) >> 8));
    // 16711170 >> 8 is 65277, which the transfer clamps to the 16-bit range.
    EXPECT_EQ(Ring(0, 0), 32767);
    EXPECT_EQ(Ring(1, 0), -32768);
}

TEST_F(PaintTest, RawStreamIsAddedUpToRawEnd) {
    s_volume->value = 1.0f;
    for (int i = 0; i < RAW_RING_SIZE; i++) raw_ring[static_cast<size_t>(i)] = {i * 3, -i};
    Play(0, hand::Sfx("a.wav", 2000, std::vector<int16_t>(2000, 10)), 256, 256);
    painted_time = 8000;  // the chunk runs across the raw ring's end
    // Play counted the end from the clock before it was moved to 8000.
    s_mix_channels[0].end = 8000 + 2000;

    // Raw data that ends behind the clock adds nothing, however full the ring is.
    raw_end = 7999;
    S_PaintChannels(8100);
    for (int i = 0; i < 100; i++) ASSERT_EQ(paint_buffer[static_cast<size_t>(i)].left, 10 * 256);

    raw_end = 8400;
    S_PaintChannels(8600);
    for (int i = 0; i < 500; i++) {
        const int t = 8100 + i;
        // Times up to 8399 have raw data. The index wraps with the ring: time 8191 reads the last
        // entry and 8192 reads entry 0.
        const samplepair_t raw =
            t < 8400 ? raw_ring[static_cast<size_t>(t & 8191)] : samplepair_t{0, 0};
        ASSERT_EQ(paint_buffer[static_cast<size_t>(i)].left, 10 * 256 + raw.left) << t;
        ASSERT_EQ(paint_buffer[static_cast<size_t>(i)].right, 10 * 256 + raw.right) << t;
    }
}

// The setting is truncated to a whole number and then tested for non-zero, so 0.5 is off and -1 is
// on.
TEST_F(PaintTest, UnderwaterFilterFollowsTheIntegerPartOfTheSetting) {
    struct Case {
        const char *value;
        bool filtered;
    };
    const Case cases[] = {{"0.5", false}, {"1", true}, {"-1", true}, {"0", false}};
    sfx_t *sfx = hand::Sfx("a.wav", 64, std::vector<int16_t>(64, 8000));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        engine.SetCvar("cl_camera_under_surface", c.value);
        s_lowpass.initialized = 0;
        Play(0, sfx, 255, 255);
        S_PaintChannels(painted_time + 64);
        const int32_t dry = Mix16(8000, 255);
        EXPECT_EQ(s_lowpass.initialized, c.filtered ? 1 : 0);
        if (c.filtered) {
            EXPECT_LT(paint_buffer[0].left, dry / 2);  // a step rises slowly
        } else {
            EXPECT_EQ(paint_buffer[0].left, dry);
        }
    }
}

// Caches whose passes cannot move the clock forward must not hang the painter.
TEST_F(PaintTest, CachesThatCannotAdvanceAreStopped) {
    // A restart at 40 leaves no sample to play, one at 99 lies past the data, and the empty sound
    // has none even at index 0. Such a restart cannot put the end ahead of the clock, so the
    // channel must be stopped instead.
    sfx_t *bad_loop = hand::Sfx("bad_loop.wav", 40, Ramp(40, 1), 40);
    sfx_t *beyond = hand::Sfx("beyond.wav", 40, Ramp(40, 1), 99);
    sfx_t *empty = hand::Sfx("empty.wav", 0, {}, 0);
    mixchannel_t &a = Play(0, bad_loop, 256, 256);
    mixchannel_t &b = Play(1, beyond, 256, 256);
    mixchannel_t &c = Play(2, empty, 256, 256);
    c.entity_loop = 1;
    // An end far beyond the samples left: the pass stops at the last sample.
    mixchannel_t &d = Play(3, hand::Sfx("short.wav", 40, Ramp(40, 1)), 256, 256);
    d.pos = 30;
    d.end = 5000;
    s_volume->value = 1.0f;
    S_PaintChannels(300);
    EXPECT_EQ(painted_time, 300);
    EXPECT_EQ(a.sfx, nullptr);
    EXPECT_EQ(b.sfx, nullptr);
    EXPECT_EQ(c.sfx, nullptr);
    EXPECT_EQ(d.sfx, nullptr);
    EXPECT_EQ(a.pos, 40);
    EXPECT_EQ(d.pos, 40);
    EXPECT_EQ(paint_buffer[9].left, (2 * 10 + 40) * 256);  // a and b at 10, d at 40
    // The fourth channel had 10 samples left, 30 to 39, so from frame 10 only the first two are
    // heard, and from frame 40 none.
    EXPECT_EQ(paint_buffer[10].left, 2 * 11 * 256);
    EXPECT_EQ(paint_buffer[40].left, 0);
}

// ---- kernels ----------------------------------------------------------------
// Each kernel test runs once per group of kernels (support/kernel_groups.h); the
// AVX-512 group is skipped on a processor without the set, and its copy
// built over SIMDe runs everywhere.

// Kernel sets that between them put every vector kernel of a group through
// the painter; a job the group has no kernel for runs the reference.
std::vector<PaintKernels> VectorKernelSets(KernelGroup group) {
    const auto mix16 = GroupMix16Kernels(group);
    const auto mix8 = GroupMix8Kernels(group);
    const auto transfer = GroupTransfer16Kernels(group);
    const auto lowpass = GroupLowpassKernels(group);
    const PaintKernels reference = S_ChooseKernels(MixIsa::C);
    std::vector<PaintKernels> sets;
    // The longest list sets the number of sets and the shorter ones are gone round again: with
    // three mix16 kernels and two transfer kernels, set 2 takes transfer kernel 0. A group with no
    // kernels at all gives an empty result, which the caller has to handle.
    const size_t n = std::max({mix16.size(), mix8.size(), transfer.size(), lowpass.size()});
    for (size_t i = 0; i < n; i++) {
        sets.push_back({mix16.empty() ? reference.mix16 : mix16[i % mix16.size()],
                        mix8.empty() ? reference.mix8 : mix8[i % mix8.size()],
                        transfer.empty() ? reference.transfer16 : transfer[i % transfer.size()],
                        lowpass.empty() ? reference.lowpass : lowpass[i % lowpass.size()]});
    }
    return sets;
}

class MixKernel : public testing::TestWithParam<KernelGroup> {
protected:
    void SetUp() override { SKIP_WITHOUT_KERNEL_GROUP(GetParam()); }
};

// For kernels that need the scale table or the whole painter. The parameter comes from
// WithParamInterface because PaintTest already brings in testing::Test, and TestWithParam would
// add a second copy of it.
class PaintKernelTest : public PaintTest, public testing::WithParamInterface<KernelGroup> {
protected:
    void SetUp() override {
        // The backend is started before the skip is decided, since gtest runs TearDown after a
        // skipped SetUp too.
        PaintTest::SetUp();
        SKIP_WITHOUT_KERNEL_GROUP(GetParam());
    }
};

// Shows how a wide scale can be handled without 64-bit products. With scale written as 256 x high
// + low, low in 0 to 255, the high part survives the shift whole and only the low part is rounded.
// For -1 x 257, high and low are both 1: -1 + (-1 >> 8) = -2, the same as -257 >> 8.
TEST(MixKernelArithmetic, SplitScaleIdentityIsExactOnEdgeValues) {
    const int32_t samples[] = {-32768, -32767, -256, -255, -1, 0, 1, 255, 256, 32766, 32767};
    const int32_t scales[] = {INT32_MIN,  -(1 << 23) - 1,
                              -(1 << 23), -130560,
                              -257,       -256,
                              -255,       -1,
                              0,          1,
                              255,        256,
                              257,        65280,
                              130560,     (1 << 23) - 1,
                              1 << 23,    INT32_MAX};
    for (int32_t s : samples) {
        for (int32_t scale : scales) {
            const uint32_t want = static_cast<uint32_t>((int64_t{s} * scale) >> 8);
            // Unsigned, so the high product may wrap: only the low 32 bits are compared. The low
            // product is at most 32768 x 255 = 8355840 in size and cannot overflow.
            const uint32_t got = static_cast<uint32_t>(s) * static_cast<uint32_t>(scale >> 8) +
                                 static_cast<uint32_t>((s * (scale & 255)) >> 8);
            ASSERT_EQ(got, want) << s << " x " << scale;
        }
    }
}

TEST_P(MixKernel, VectorKernelsMatchTheReferenceBitForBit) {
    std::mt19937 rng(1234);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    std::vector<int16_t> in(2600);
    for (auto &v : in) v = static_cast<int16_t>(sample(rng));
    in[0] = -32768;
    in[1] = 32767;
    // Edges of both exact forms: the 32-bit product below 65536, the split
    // one below 2^23, and the reference beyond.
    const int32_t scales[] = {0,          1,       255,       256,       65280,
                              45645,      65535,   -65535,    65536,     -65536,
                              130560,     -130560, 255 * 128, 300 * 512, (1 << 23) - 1,
                              -(1 << 23), 1 << 23, INT32_MAX, INT32_MIN};
    // Around the steps of 8 and 16 frames and their tails, and past a chunk.
    const int lengths[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 23, 24, 31, 33, 1023, 2048, 2500};

    for (const Mix16Kernel *kernel : GroupMix16Kernels(GetParam())) {
        for (int32_t ls : scales) {
            // Unlike scales on the two sides let one fit the 32-bit product while the other does
            // not: 65535 x -32768 = -2147450880 still fits, 130560 x -32768 does not.
            for (int32_t rs : {ls, 7, -1, 65535}) {
                for (int n : lengths) {
                    for (int offset : {0, 1, 5}) {
                        // Both buffers get the same random start values because the mix kernels
                        // add to what is there. The entire buffer is compared, with the frame
                        // before the output and those after it, so a write outside the n frames is
                        // seen as well.
                        std::vector<samplepair_t> want(2510), got;
                        for (auto &p : want) p = {sample(rng) * 300, sample(rng) * 300};
                        got = want;
                        S_Mix16_C(want.data() + 1, in.data() + offset, n, ls, rs);
                        kernel->fn(got.data() + 1, in.data() + offset, n, ls, rs);
                        for (size_t i = 0; i < want.size(); i++) {
                            ASSERT_EQ(got[i].left, want[i].left)
                                << kernel->name << " n=" << n << " scale=" << ls << " i=" << i;
                            ASSERT_EQ(got[i].right, want[i].right) << kernel->name;
                        }
                    }
                }
            }
        }
    }

    // Transfer: clamping at the edges in every lane position.
    const int32_t edges[] = {0,           255,       256,          -1,
                             -256,        -257,      32767 * 256,  32767 * 256 + 255,
                             32768 * 256, INT32_MAX, -32768 * 256, -32768 * 256 - 1,
                             INT32_MIN};
    std::vector<samplepair_t> pairs(2501);
    for (size_t i = 0; i < pairs.size(); i++) {
        // Thirteen edges share no factor with a vector width, so each edge visits every lane as i
        // runs. The right side starts at entry 3 and steps by 7, which pairs the edges in changing
        // ways.
        pairs[i] = {edges[i % 13], edges[(i * 7 + 3) % 13]};
        if (i > 420) pairs[i] = {sample(rng) * 400, sample(rng) * 400};
    }
    for (const Transfer16Kernel *kernel : GroupTransfer16Kernels(GetParam())) {
        for (int n : {1023, 13, 4, 3, 1, 2, 16, 17, 31, 2048, 2500}) {
            for (int offset : {0, 1}) {  // the output on a word boundary, then a frame past
                // The filler marks what must stay untouched: with offset 1 and 2500 frames, one
                // frame is left after the output to catch a write too far.
                std::vector<int16_t> want(2 * 2502, 0x5a5a), got = want;
                S_Transfer16_C(want.data() + 2 * offset, pairs.data() + offset, n);
                kernel->fn(got.data() + 2 * offset, pairs.data() + offset, n);
                ASSERT_EQ(got, want) << kernel->name << " n=" << n << " offset=" << offset;
            }
        }
    }
}

// The 8-bit kernels multiply where the reference reads the table: every row
// of tables built at the edges of s_volume, every byte value.
TEST_P(PaintKernelTest, EightBitKernelsGiveTheTablesValues) {
    std::mt19937 rng(77);
    std::vector<uint8_t> in(2600);
    for (size_t i = 0; i < in.size(); i++) in[i] = static_cast<uint8_t>(i < 256 ? i : rng());
    const auto kernels = GroupMix8Kernels(GetParam());
    // At 0.1 a row's factor is not whole, 8 x 256 x 0.1 = 204.8 for row 1, so the kernels have to
    // arrive at the same integers the table holds.
    for (const char *volume : {"0", "0.1", "0.7", "1", "2"}) {
        engine.SetCvar("s_volume", volume);
        S_BuildScaleTable();
        for (int lrow = 0; lrow < SCALE_TABLE_ROWS; lrow++) {
            // Row 0 is paired with 3 and row 1 with 10, so a kernel that used one side's factor
            // for both would fail.
            const int rrow = (lrow * 7 + 3) % SCALE_TABLE_ROWS;
            for (const Mix8Kernel *kernel : kernels) {
                for (int n : {0, 1, 2, 7, 8, 9, 15, 16, 17, 24, 255, 256, 1023, 2048, 2500}) {
                    for (int offset : {0, 3}) {
                        std::vector<samplepair_t> want(2510), got;
                        for (auto &p : want)
                            p = {static_cast<int32_t>(rng()), static_cast<int32_t>(rng())};
                        got = want;
                        S_Mix8_C(want.data() + 1, in.data() + offset, n, scale_table[lrow],
                                 scale_table[rrow]);
                        kernel->fn(got.data() + 1, in.data() + offset, n, scale_table[lrow],
                                   scale_table[rrow]);
                        for (size_t i = 0; i < want.size(); i++) {
                            ASSERT_EQ(got[i].left, want[i].left)
                                << kernel->name << " s_volume " << volume << " row " << lrow
                                << " n=" << n << " i=" << i;
                            ASSERT_EQ(got[i].right, want[i].right) << kernel->name;
                        }
                    }
                }
            }
        }
    }
}

// The whole painter on random channels (8- and 16-bit, loops, entity loops,
// volumes past 255, the filter and the raw stream), with the vector kernels
// and with the plain reference: the ring and the channels must agree.
TEST_P(PaintKernelTest, PainterMatchesTheReferenceOnRandomInput) {
    const std::vector<PaintKernels> sets = VectorKernelSets(GetParam());
    if (sets.empty()) GTEST_SKIP() << "no vector kernels on this target";
    std::mt19937 rng(99);
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    engine.SetCvar("s_volume", "2");
    S_BuildScaleTable();
    engine.SetCvar("cl_camera_under_surface", "1");
    // Values reach beyond 32767 x 256 = 8388352, the most a sample can hold, so the transfer has
    // to clamp.
    for (auto &p : raw_ring) p = {uniform(-9000000, 9000000), uniform(-9000000, 9000000)};
    raw_end = 3000;

    for (int i = 0; i < MIX_CHANNEL_COUNT; i++) {
        const int length = uniform(1, 3001) | 1;
        // Either no loop or a start inside the data, so that a restart has at least one sample to
        // play.
        const int loopstart = uniform(0, 2) == 0 ? -1 : uniform(0, length - 1);
        std::vector<int16_t> values(static_cast<size_t>(length));
        for (auto &v : values) v = static_cast<int16_t>(uniform(-32768, 32767));
        sfx_t *sfx = hand::Sfx(("r" + std::to_string(i)).c_str(), length, values, loopstart);
        if (i % 4 == 3) sfx->cache->width = 1;
        mixchannel_t &ch = Play(i, sfx, uniform(0, 400), uniform(0, 400));
        ch.entity_loop = i % 5 == 0;
        ch.pos = uniform(0, length - 1);
        // Counted from a clock of 0, where each run starts: end minus clock must equal the samples
        // left.
        ch.end = length - ch.pos;
    }

    // Copies of the state before any paint. A run changes channels, filter memory and clock, so
    // without putting them back the second run would start where the first one stopped.
    const auto channels = s_mix_channels;
    const lowpass_t filter = s_lowpass;
    const int ring_bytes = s_output.samples * 2;
    auto run = [&](const PaintKernels &kernels) {
        S_SetKernels(kernels);
        s_mix_channels = channels;
        s_lowpass = filter;
        painted_time = 0;
        std::memset(s_output.buffer, 0, static_cast<size_t>(ring_bytes));
        // Uneven ends give chunks of odd length and so leave tails; the last span, 4998 frames, is
        // longer than two whole chunks. The raw stream stops at 3000, inside the second span.
        for (int end : {1023, 1023 + 2047, 5001, 9999}) S_PaintChannels(end);
        return std::vector<uint8_t>(s_output.buffer, s_output.buffer + ring_bytes);
    };

    const std::vector<uint8_t> reference = run(S_ChooseKernels(MixIsa::C));
    const auto reference_channels = s_mix_channels;
    for (const PaintKernels &kernels : sets) {
        SCOPED_TRACE(testing::Message()
                     << kernels.mix16->name << " " << kernels.mix8->name << " "
                     << kernels.transfer16->name << " " << kernels.lowpass->name);
        // This run must come before the loop below, which looks at the channels as it left them.
        EXPECT_EQ(run(kernels), reference);
        for (int i = 0; i < MIX_CHANNEL_COUNT; i++) {
            EXPECT_EQ(s_mix_channels[static_cast<size_t>(i)].pos,
                      reference_channels[static_cast<size_t>(i)].pos);
            EXPECT_EQ(s_mix_channels[static_cast<size_t>(i)].sfx,
                      reference_channels[static_cast<size_t>(i)].sfx);
        }
    }
}

// Gives each TEST_P above one instance per kernel group; without it gtest would have no parameter
// to run them with.
INSTANTIATE_TEST_SUITE_P(Kernels, MixKernel, testing::ValuesIn(KernelGroups()), KernelGroupName);
INSTANTIATE_TEST_SUITE_P(Kernels, PaintKernelTest, testing::ValuesIn(KernelGroups()),
                         KernelGroupName);

}  // namespace
