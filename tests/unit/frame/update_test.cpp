#include "frame/update.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lifecycle/lifecycle.h"
#include "mix/lowpass.h"
#include "output/ring.h"
#include "state/state.h"
#include "streams/music.h"
#include "streams/raw.h"
#include "support/backend_fixture.h"
#include "support/files.h"
#include "support/hand_sfx.h"

namespace {

const float kOrigin[3] = {10, 20, 30};
const float kForward[3] = {1, 0, 0};
const float kRight[3] = {0, -1, 0};
const float kUp[3] = {0, 0, 1};

class UpdateTest : public StartedBackendTest {
protected:
    void SetUpStarted() override { engine.ClearConsole(); }
    void Frame(int read_pos) {
        s_output.read_pos.store(read_pos);
        S_Update(kOrigin, kForward, kRight, kUp);
    }
    // A channel that spatialisation leaves at its own volume: the local
    // player's sounds keep base_vol on both sides.
    mixchannel_t &Own(int index, sfx_t *sfx, int vol) {
        mixchannel_t &ch = s_mix_channels[static_cast<size_t>(index)];
        std::memset(&ch, 0, sizeof(ch));
        ch.sfx = sfx;
        ch.entnum = engine.client.player_index + 1;
        ch.base_vol = ch.left_vol = ch.right_vol = vol;
        ch.end = painted_time + sfx->cache->length;
        return ch;
    }
    int CountDev(const std::string &text) {
        int n = 0;
        for (const std::string &line : engine.DevPrinted()) n += line == text;
        return n;
    }
};

TEST_F(BackendTest, UpdateDoesNothingWhenNotStarted) {
    S_Update(kOrigin, kForward, kRight, kUp);
    EXPECT_EQ(listener_origin[0], 0.0f);
    EXPECT_TRUE(engine.console.empty());
}

TEST_F(UpdateTest, InactiveBackendDoesNothing) {
    S_Activate(0);
    engine.SetCvar("s_attn_norm", "0.5");
    engine.ClearConsole();
    Frame(2000);
    EXPECT_FLOAT_EQ(attenuation_table[1], 0.0008f);
    EXPECT_EQ(listener_origin[0], 0.0f);
    EXPECT_EQ(device_time, 0);
    EXPECT_EQ(painted_time, 0);
    EXPECT_TRUE(engine.console.empty());
}

TEST_F(UpdateTest, DisabledScreenSilencesEveryFrameAndKeepsTheListener) {
    Frame(0);  // listener and attenuation from a normal frame
    engine.SetCvar("s_attn_norm", "0.5");
    engine.conn.screen_disabled = 1;
    const float elsewhere[3] = {-5, -5, -5};
    for (int frame = 0; frame < 2; frame++) {
        std::memset(s_output.buffer, 0x33, static_cast<size_t>(s_output.bytes));
        raw_end = 77;
        s_output.read_pos.store(4000);
        S_Update(elsewhere, kForward, kRight, kUp);
        for (int b = 0; b < s_output.bytes; b++) ASSERT_EQ(s_output.buffer[b], 0) << b;
        EXPECT_EQ(raw_end, 0);
        EXPECT_EQ(listener_origin[0], 10.0f);
        EXPECT_FLOAT_EQ(attenuation_table[1], 0.0008f);
        EXPECT_EQ(painted_time, 0);
    }
}

TEST_F(UpdateTest, FirstMixWaitsForTheDeviceThenCatchesUp) {
    engine.SetCvar("s_testsound", "1");
    Frame(0);
    Frame(0);
    EXPECT_EQ(painted_time, 0);
    EXPECT_EQ(CountDev("SDL_Update: overflow\n"), 0);
    for (int b = 0; b < s_output.bytes; b++) ASSERT_EQ(s_output.buffer[b], 0);

    Frame(200);  // 100 frames consumed
    EXPECT_EQ(device_time, 100);
    EXPECT_EQ(CountDev("SDL_Update: overflow\n"), 1);
    EXPECT_EQ(painted_time, 100 + 6174);
    const int16_t *ring = reinterpret_cast<const int16_t *>(s_output.buffer);
    EXPECT_EQ(ring[2 * 99], 0);   // before device_time: never mixed
    EXPECT_NE(ring[2 * 101], 0);  // the tone from device_time on
    EXPECT_NE(ring[2 * 6273], 0);
    EXPECT_EQ(ring[2 * 6275], 0);

    Frame(400);  // on time: no second message
    EXPECT_EQ(CountDev("SDL_Update: overflow\n"), 1);
    EXPECT_EQ(painted_time, 200 + 6174);
}

// The first frame's catch-up to the device, and a mix-ahead raised to the
// whole ring, paint further past painted_time than one fill of the music
// reaches: the raw stream must reach as far as the frame paints, and the
// output carry the music with no silent run.
TEST_F(UpdateTest, MusicReachesAsFarAsEveryFramePaints) {
    engine.AddFile("music/Track02.ogg",
                   testproc::ReadBytes(std::string(OGG_FIXTURE_DIR) + "/stereo44_long.ogg"));
    OGG_PlayTrack(2, 0, 0);
    const int16_t *ring = reinterpret_cast<const int16_t *>(s_output.buffer);
    const int ring_frames = s_output.samples / 2;
    auto expect_music_to_painted_time = [&](int from) {
        EXPECT_GE(raw_end, painted_time);
        int run = 0;
        for (int t = from; t < painted_time && run < 16; t++) {
            const int i = 2 * (t % ring_frames);
            run = ring[i] == 0 && ring[i + 1] == 0 ? run + 1 : 0;
            if (run == 16) ADD_FAILURE() << "silent run from " << t - 15 << " to " << painted_time;
        }
    };
    Frame(0);     // the music is queued; the device has not started
    Frame(2000);  // 1000 frames consumed: the catch-up
    EXPECT_EQ(painted_time, 1000 + 6174);
    expect_music_to_painted_time(1100);
    Frame(3000);
    int from = painted_time;
    engine.SetCvar("s_mixahead", "1");
    Frame(4000);
    EXPECT_EQ(painted_time, 2000 + 16384);
    expect_music_to_painted_time(from);
}

TEST_F(UpdateTest, ReadPositionWrapsCountRingLaps) {
    Frame(30000);
    EXPECT_EQ(device_time, 15000);
    Frame(100);
    EXPECT_EQ(s_ring_wraps, 1);
    EXPECT_EQ(device_time, 16384 + 50);
    Frame(30000);
    Frame(30000);
    Frame(6);
    EXPECT_EQ(s_ring_wraps, 2);
    EXPECT_EQ(device_time, 2 * 16384 + 3);
}

TEST_F(UpdateTest, MixAheadIsLimitedToOneRing) {
    engine.SetCvar("s_mixahead", "1.0");
    Frame(1000);
    EXPECT_EQ(painted_time, 500 + 16384);
    engine.SetCvar("s_mixahead", "0.1");
    Frame(2000);
    EXPECT_EQ(painted_time, 500 + 16384);  // already ahead: nothing to mix
}

TEST_F(UpdateTest, WildMixAheadSettingsStayWithinTheRing) {
    // Far beyond the ring, or negative: the end is held to one ring ahead, or
    // nothing is painted; the setting never overflows an integer.
    struct Case {
        const char *setting;
        int painted;
    } cases[] = {{"1e30", 1500 + 16384}, {"-1e30", 1500}, {"-0.5", 1500}};
    int read = 1000;
    for (const Case &c : cases) {
        engine.SetCvar("s_mixahead", c.setting);
        read += 2000;
        painted_time = read / 2;  // the mix is exactly at the device
        Frame(read);
        EXPECT_EQ(painted_time, read / 2 + (c.painted - 1500)) << c.setting;
    }
}

TEST_F(UpdateTest, ClockStartsOverAfterTwoToTheThirty) {
    Frame(30000);
    painted_time = (1 << 30) + 1;
    mixchannel_t &ch = Own(0, hand::Sfx("a.wav", 50000), 100);
    std::memset(s_output.buffer, 0x44, static_cast<size_t>(s_output.bytes));
    Frame(100);
    EXPECT_EQ(s_ring_wraps, 0);
    EXPECT_EQ(painted_time, 16384);  // one ring ahead: painting resumes a lap later
    EXPECT_EQ(device_time, 50);
    EXPECT_EQ(ch.sfx, nullptr);  // every sound stopped
    for (int b = 0; b < s_output.bytes; b++) ASSERT_EQ(s_output.buffer[b], 0) << b;

    // Passing 2^30 without a wrap changes nothing.
    painted_time = (1 << 30) + 1;
    Frame(200);
    EXPECT_EQ(painted_time, (1 << 30) + 1);
}

// The lap count belongs to the clock and outlives a restart. Restarted at
// 44100 Hz late in a cycle counted on the 22050 Hz ring, the laps of the
// larger ring would carry the device time past the int range: the clock
// starts over at once instead, and the mix resumes a ring later.
TEST_F(UpdateTest, RestartAtAHigherRateLateInTheCycleStartsTheClockOver) {
    S_Shutdown();
    engine.SetCvar("s_khz", "22");
    ASSERT_TRUE(StartBackend());
    s_ring_wraps = (1 << 30) / 8192;
    Frame(5000);
    EXPECT_EQ(device_time, (1 << 30) + 2500);

    S_Shutdown();
    engine.SetCvar("s_khz", "44");
    engine.SetCvar("s_testsound", "1");
    ASSERT_TRUE(StartBackend());
    Frame(0);  // a wrap: 131073 laps of 16384 frames
    EXPECT_EQ(s_ring_wraps, 0);
    EXPECT_EQ(device_time, 0);
    EXPECT_EQ(painted_time, 16384);

    Frame(24000);
    EXPECT_EQ(device_time, 12000);
    EXPECT_EQ(painted_time, 12000 + 6174);
    const int16_t *ring = reinterpret_cast<const int16_t *>(s_output.buffer);
    EXPECT_NE(ring[2 * 100], 0) << "the tone from frame 16384 on";
}

TEST_F(UpdateTest, ShowListsAudibleChannelsAfterTheLoopsWereRebuilt) {
    engine.SetCvar("s_show", "1");
    Frame(0);
    EXPECT_EQ(engine.Printed(), std::vector<std::string>{"----(0)---- painted: 0\n"});

    engine.ClearConsole();
    painted_time = 4321;
    Own(2, hand::Sfx("alpha.wav", 100), 80);
    Own(5, hand::Sfx("b.wav", 100), 255);
    mixchannel_t &loop = Own(7, hand::Sfx("loop.wav", 100), 90);
    loop.entity_loop = 1;
    mixchannel_t &silent = Own(9, hand::Sfx("quiet.wav", 100), 0);
    Frame(0);
    EXPECT_EQ(engine.Printed(), (std::vector<std::string>{" 80  80 alpha.wav\n", "255 255 b.wav\n",
                                                          "----(2)---- painted: 4321\n"}));
    EXPECT_EQ(loop.sfx, nullptr);  // entity loops live for one frame only
    EXPECT_EQ(silent.sfx, nullptr);
}

TEST_F(UpdateTest, ChangedFilterAndVolumeSettingsApplyAtTheNextFrame) {
    Frame(0);
    EXPECT_NEAR(s_lowpass.coeff, 0.670334f, 1e-5f);
    engine.SetCvar("s_underwater_gain_hf", "0.5");
    engine.SetCvar("s_volume", "3");
    engine.cvar_sets.clear();
    Frame(0);
    EXPECT_EQ(s_underwater_gain_hf->modified, 0);
    EXPECT_NEAR(s_lowpass.coeff, 0.504595f, 1e-5f);
    EXPECT_EQ(s_lowpass.gain, 0.5f);
    ASSERT_EQ(engine.cvar_sets.size(), 1u);
    EXPECT_EQ(engine.cvar_sets[0].second, "2");
    EXPECT_EQ(scale_table[31][1], 31 * 8 * 256 * 2);
}

}  // namespace
