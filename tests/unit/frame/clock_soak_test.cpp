// The sample clock across its reset at 2^30, time-scaled: the clock is set
// two rings short of the bound and frames are driven with the read position
// moved as a device moves it, 10 ms of output per frame, while the frames'
// output is taken from the ring the way the device takes it. Sounds, an
// entity loop and music play across the reset at both output rates.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/update.h"
#include "output/ring.h"
#include "playback/queue.h"
#include "state/state.h"
#include "streams/music.h"
#include "streams/raw.h"
#include "support/backend_fixture.h"
#include "support/files.h"
#include "support/hand_sfx.h"

namespace {

const float kOrigin[3] = {0, 0, 0};
const float kForward[3] = {1, 0, 0};
const float kRight[3] = {0, -1, 0};
const float kUp[3] = {0, 0, 1};

class ClockSoak : public BackendTest, public ::testing::WithParamInterface<const char *> {
protected:
    int frames = 0;     // ring length in frames
    int step = 0;       // read position advance per frame, in sample values
    int reset_at = -1;  // the frame at which the clock started over
    sfx_t *blip = nullptr;
    std::vector<int16_t> heard;  // what the device took, frame by frame

    void SetUp() override {
        BackendTest::SetUp();
        engine.SetCvar("s_khz", GetParam());
        ASSERT_TRUE(StartBackend());
        frames = s_output.samples / s_output.channels;
        step = s_output.speed / 100 * s_output.channels;

        // An entity loop at the listener, on a looping hum.
        engine.conn.state = CONN_ACTIVE;
        engine.client.sounds_ready = 1;
        std::vector<int16_t> hum(1000, 3000);
        engine.client.sound_table[1] = hand::Sfx("hum.wav", 1000, hum, 0);
        engine.client.frame_entity_count = 1;
        entity_state_t &ent = engine.ring[engine.client.frame_first_entity & 1023];
        ent = entity_state_t{};
        ent.number = 5;
        ent.sound = 1;
        ent.sound_data = 128 | 1;
        blip = hand::Sfx("blip.wav", 4000, std::vector<int16_t>(4000, -5000));

        engine.AddFile("music/Track02.ogg",
                       testproc::ReadBytes(std::string(OGG_FIXTURE_DIR) + "/stereo44_long.ogg"));
        api.OGG_PlayTrack(2, 0, 1);
        ASSERT_EQ(OGG_PlayerState().stopped, 0);

        // Two rings short of the bound, the mix at the device.
        s_ring_wraps = kSampleClockReset / frames - 2;
        painted_time = s_ring_wraps * frames;
    }

    // One frame: the device takes `step` values from the ring, then the
    // engine runs its update.
    void Frame(int n) {
        const int from = s_output.read_pos.load();
        const int16_t *ring = reinterpret_cast<const int16_t *>(s_output.buffer);
        for (int i = 0; i < step; i++) heard.push_back(ring[(from + i) % s_output.samples]);
        s_output.read_pos.store((from + step) % s_output.samples);
        const int wraps_before = s_ring_wraps;
        api.S_Update(kOrigin, kForward, kRight, kUp);
        if (s_ring_wraps < wraps_before) reset_at = n;
    }

    bool Audible(int frame) const {
        for (int i = 0; i < step; i++)
            if (heard[static_cast<size_t>(frame * step + i)] != 0) return true;
        return false;
    }
    bool LoopPlays() const {
        for (const mixchannel_t &ch : s_mix_channels)
            if (ch.entity_loop && ch.sfx == engine.client.sound_table[1]) return true;
        return false;
    }
};

TEST_P(ClockSoak, EverythingGoesOnAcrossTheReset) {
    const int updates_per_ring = frames * s_output.channels / step + 1;
    const int total = 6 * updates_per_ring;
    int device_before = 0;
    for (int n = 0; n < total; n++) {
        if (n % 20 == 0) S_StartSound(nullptr, 1, 0, blip, 1.0f, 0, 0.0f);
        Frame(n);
        SCOPED_TRACE("frame " + std::to_string(n));
        ASSERT_GT(device_time, n == reset_at ? 0 : device_before) << "the clock stalled";
        ASSERT_GT(painted_time, device_time) << "the mix fell behind";
        ASSERT_LE(painted_time, kSampleClockReset + 3 * frames);
        ASSERT_EQ(OGG_PlayerState().stopped, 0);
        // The first frame jumps the mix forward to the device, past what the
        // music had decoded; the reset stops every channel and drops the raw
        // stream after that frame's loops and music were added.
        if (n > 0 && n != reset_at) {
            ASSERT_TRUE(LoopPlays());
            ASSERT_GT(raw_end, painted_time) << "the music ran dry";
        }
        device_before = device_time;
    }
    ASSERT_GT(reset_at, 0) << "the clock never started over";
    EXPECT_LT(reset_at, 4 * updates_per_ring);
    EXPECT_LT(device_time, 5 * frames);

    // The device hears everything until the reset, then the silenced ring
    // (the rest of that lap at most), then everything again.
    int silent = 0;
    for (int n = 2; n < total; n++) {
        if (n >= reset_at && n <= reset_at + updates_per_ring && !Audible(n)) {
            silent++;
            continue;
        }
        EXPECT_TRUE(Audible(n)) << "frame " << n;
    }
    EXPECT_GT(silent, 0);
    EXPECT_LE(silent, updates_per_ring);
    // Sounds started after the reset are mixed as before it.
    bool blip_after = false;
    for (const mixchannel_t &ch : s_mix_channels) blip_after |= ch.sfx == blip;
    EXPECT_TRUE(blip_after);
}

INSTANTIATE_TEST_SUITE_P(Rates, ClockSoak, ::testing::Values("44", "22"),
                         [](const auto &info) { return std::string(info.param) + "kHz"; });

}  // namespace
