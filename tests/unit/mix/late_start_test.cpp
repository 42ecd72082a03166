// Late starts (s_lowlatency 1): a sound started with no delay begins at the
// lead past the device's read position, the stretch up to painted_time is
// mixed again with it, and nothing else in the ring changes. The device is
// frozen; the tests move its read position and stand in for its passes.
#include "mix/late_start.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "frame/update.h"
#include "mix/lowpass.h"
#include "output/ring.h"
#include "playback/queue.h"
#include "playback/spatial.h"
#include "state/state.h"
#include "streams/raw.h"
#include "support/backend_fixture.h"
#include "support/hand_sfx.h"

namespace {

const float kOrigin[3] = {0, 0, 0};
const float kForward[3] = {1, 0, 0};
const float kRight[3] = {0, -1, 0};
const float kUp[3] = {0, 0, 1};

constexpr int kScale = 255 * 128;  // volume 255 at s_volume 0.5

std::vector<int16_t> Signal(int count, int seed) {
    std::vector<int16_t> v(static_cast<size_t>(count));
    for (int i = 0; i < count; i++)
        v[static_cast<size_t>(i)] = static_cast<int16_t>((i * 7919 + seed) % 20001 - 10000);
    return v;
}

// Where the shot must begin.
enum class Begin {
    kPaintedTime,  // after what is mixed, as without the setting
    kLead,         // the lead past the device's read position
    kClear,        // where the ring was silenced: nothing before it is kept
};

struct LateCase {
    const char *label;
    const char *lowlatency;
    int take_values;   // the largest pass the device took
    bool clear_first;  // the ring silenced (clearoutput) before the start
    Begin begin;
    int shots = 1;           // started in the same frame
    int shot_length = 3000;  // shorter than the stretch, it ends or loops inside it
    bool shot_loops = false;
};

class LateStartTest : public StartedBackendTest, public ::testing::WithParamInterface<LateCase> {
protected:
    // One frame, the device having taken take_values in its largest pass.
    void Frame(int read_frame) {
        s_output.recent_take.store(take_values);
        s_output.read_pos.store(read_frame * 2);
        S_Update(kOrigin, kForward, kRight, kUp);
    }
    // The ring's left value at a sample time.
    static int16_t RingLeft(int time) {
        const int frames = s_output.samples / 2;
        const auto *ring = reinterpret_cast<const int16_t *>(s_output.buffer);
        return ring[2 * (time & (frames - 1))];
    }
    int take_values = 0;
    static int16_t Device(int32_t mixed) {
        return static_cast<int16_t>(std::clamp(mixed >> 8, -32768, 32767));
    }
};

TEST_P(LateStartTest, BeginsAtTheLeadAndLeavesTheRestAsItWas) {
    const LateCase &c = GetParam();
    engine.SetCvar("s_lowlatency", c.lowlatency);
    take_values = c.take_values;

    // A long sound under everything, from the first frame on.
    const std::vector<int16_t> bed = Signal(60000, 3);
    const std::vector<int16_t> shot = Signal(c.shot_length, 11);
    sfx_t *bed_sfx = hand::Sfx("bed.wav", static_cast<int>(bed.size()), bed);
    sfx_t *shot_sfx =
        hand::Sfx("shot.wav", static_cast<int>(shot.size()), shot, c.shot_loops ? 0 : -1);
    const int player = S_LocalPlayerEntity();
    S_StartSound(nullptr, player, 1, bed_sfx, 1.0f, 0, 0.0f);
    Frame(1);
    const int bed_begin = static_cast<int>(s_mix_channels[0].end) - static_cast<int>(bed.size());
    Frame(2000);
    Frame(4000);
    const int cleared_at = painted_time;
    if (c.clear_first) {
        S_ClearOutput();
        Frame(4100);
    }

    const int painted_before = painted_time;
    for (int k = 0; k < c.shots; k++) S_StartSound(nullptr, player, 2 + k, shot_sfx, 1.0f, 0, 0.0f);
    const int device_at = 4200;
    Frame(device_at);
    const int lead_begin = device_at + c.take_values / 2 + 88;
    const int begin = c.begin == Begin::kLead    ? lead_begin
                      : c.begin == Begin::kClear ? cleared_at
                                                 : painted_before;

    const LateStartProbe probe = S_LateStartProbe();
    if (c.begin != Begin::kPaintedTime) {
        ASSERT_LT(begin, painted_before);
        EXPECT_EQ(probe.written_from, begin);
        EXPECT_EQ(probe.device_at, device_at);
        EXPECT_GE(probe.written_from, probe.device_at + c.take_values / 2)
            << "a frame the device may be reading was written";
    }

    // Every frame the device has not played: the bed, and the shots from
    // their begin, to the value; cleared frames stay silent. Then one frame
    // more: the shots go on from where the stretch left them.
    const int silent_to = c.clear_first ? cleared_at : 0;
    auto expect_through = [&](int from, int to) {
        for (int t = from; t < to; t++) {
            int32_t mixed =
                t >= silent_to ? (bed[static_cast<size_t>(t - bed_begin)] * kScale) >> 8 : 0;
            int i = t - begin;
            if (c.shot_loops && i >= 0) i %= c.shot_length;
            if (i >= 0 && i < c.shot_length)
                mixed += c.shots * ((shot[static_cast<size_t>(i)] * kScale) >> 8);
            ASSERT_EQ(RingLeft(t), Device(mixed)) << "time " << t << " (begin " << begin << ")";
        }
    };
    expect_through(device_at, painted_time);
    const int first_end = painted_time;
    Frame(device_at + 1500);
    expect_through(first_end, painted_time);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LateStartTest,
    ::testing::Values(LateCase{"off", "0", 2048, false, Begin::kPaintedTime},
                      LateCase{"on", "1", 2048, false, Begin::kLead},
                      LateCase{"on_lead_past_the_mix", "1", 16384, false, Begin::kPaintedTime},
                      LateCase{"on_after_a_clear", "1", 2048, true, Begin::kClear},
                      LateCase{"two_in_one_frame", "1", 2048, false, Begin::kLead, 2},
                      LateCase{"looping_inside_the_stretch", "1", 2048, false, Begin::kLead, 1, 700,
                               true}),
    [](const auto &info) { return std::string(info.param.label); });

}  // namespace

namespace {

class LateStartFilterTest : public LateStartTest {};

// Under water the shot goes through the filter on its own, from a zero
// state, into the filtered mix: the same, to the filter's rounding, as the
// whole mix filtered with the shot in it.
TEST_F(LateStartFilterTest, ShotIsFilteredAsTheMixWouldBe) {
    engine.SetCvar("s_lowlatency", "1");
    engine.SetCvar("cl_camera_under_surface", "1");
    take_values = 2048;
    const std::vector<int16_t> bed = Signal(60000, 3);
    const std::vector<int16_t> shot = Signal(3000, 11);
    sfx_t *bed_sfx = hand::Sfx("bed.wav", static_cast<int>(bed.size()), bed);
    sfx_t *shot_sfx = hand::Sfx("shot.wav", static_cast<int>(shot.size()), shot);
    const int player = S_LocalPlayerEntity();
    S_StartSound(nullptr, player, 1, bed_sfx, 1.0f, 0, 0.0f);
    Frame(1);
    const int bed_begin = static_cast<int>(s_mix_channels[0].end) - static_cast<int>(bed.size());
    Frame(2000);
    S_StartSound(nullptr, player, 2, shot_sfx, 1.0f, 0, 0.0f);
    Frame(2100);
    const int begin = 2100 + 1024 + 88;
    ASSERT_EQ(S_LateStartProbe().written_from, begin);

    // The reference: the whole mix, shot included, through one filter.
    std::vector<samplepair_t> mix(static_cast<size_t>(painted_time - bed_begin));
    for (int t = bed_begin; t < painted_time; t++) {
        int32_t v = (bed[static_cast<size_t>(t - bed_begin)] * kScale) >> 8;
        if (t >= begin && t - begin < static_cast<int>(shot.size()))
            v += (shot[static_cast<size_t>(t - begin)] * kScale) >> 8;
        mix[static_cast<size_t>(t - bed_begin)] = {v, v};
    }
    lowpass_t reference = s_lowpass;
    reference.initialized = 0;
    S_ApplyLowpass(&reference, static_cast<int>(mix.size()), mix.data());
    for (int t = 2100; t < painted_time; t++)
        ASSERT_NEAR(RingLeft(t), Device(mix[static_cast<size_t>(t - bed_begin)].left), 1)
            << "time " << t;
}

// A stretch that went through the filter's other state is not mixed again:
// the shot begins where the filter was switched.
TEST_F(LateStartFilterTest, NeverReachesBackOverAFilterSwitch) {
    engine.SetCvar("s_lowlatency", "1");
    take_values = 2048;
    const std::vector<int16_t> shot = Signal(3000, 11);
    sfx_t *shot_sfx = hand::Sfx("shot.wav", static_cast<int>(shot.size()), shot);
    Frame(1);
    Frame(2000);
    const int switched_at = painted_time;
    engine.SetCvar("cl_camera_under_surface", "1");
    Frame(2100);
    S_StartSound(nullptr, S_LocalPlayerEntity(), 2, shot_sfx, 1.0f, 0, 0.0f);
    Frame(2200);
    ASSERT_GT(switched_at, 2200 + 1024 + 88);
    EXPECT_EQ(S_LateStartProbe().written_from, switched_at);
}

}  // namespace
