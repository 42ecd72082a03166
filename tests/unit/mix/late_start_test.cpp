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
    for (int i = 0; i < count; i++) v[static_cast<size_t>(i)] = static_cast<int16_t>((i * 7919 + seed) % 20001 - 10000);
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
};

class LateStartTest : public StartedBackendTest,
                      public ::testing::WithParamInterface<LateCase> {
protected:
    void Frame(int read_frame) {
        s_output.read_pos.store(read_frame * 2);
        S_Update(kOrigin, kForward, kRight, kUp);
    }
    // The ring's left value at a sample time.
    static int16_t RingLeft(int time) {
        const int frames = s_output.samples / 2;
        const auto *ring = reinterpret_cast<const int16_t *>(s_output.buffer);
        return ring[2 * (time & (frames - 1))];
    }
    static int16_t Device(int32_t mixed) { return static_cast<int16_t>(std::clamp(mixed >> 8, -32768, 32767)); }
};

TEST_P(LateStartTest, BeginsAtTheLeadAndLeavesTheRestAsItWas) {
    const LateCase &c = GetParam();
    engine.SetCvar("s_lowlatency", c.lowlatency);
    s_output.largest_take.store(c.take_values);

    // A long sound under everything, from the first frame on.
    const std::vector<int16_t> bed = Signal(60000, 3);
    const std::vector<int16_t> shot = Signal(3000, 11);
    sfx_t *bed_sfx = hand::Sfx("bed.wav", static_cast<int>(bed.size()), bed);
    sfx_t *shot_sfx = hand::Sfx("shot.wav", static_cast<int>(shot.size()), shot);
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
    S_StartSound(nullptr, player, 2, shot_sfx, 1.0f, 0, 0.0f);
    const int device_at = 4200;
    Frame(device_at);
    const int lead_begin = device_at + 2 * (c.take_values / 2) + 44;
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

    // Every frame the device has not played: the bed, and the shot from its
    // begin, to the value; cleared frames stay silent.
    const int silent_to = c.clear_first ? cleared_at : 0;
    for (int t = device_at; t < painted_time; t++) {
        int32_t mixed = t >= silent_to ? (bed[static_cast<size_t>(t - bed_begin)] * kScale) >> 8 : 0;
        if (t >= begin && t - begin < static_cast<int>(shot.size()))
            mixed += (shot[static_cast<size_t>(t - begin)] * kScale) >> 8;
        ASSERT_EQ(RingLeft(t), Device(mixed)) << "time " << t << " (begin " << begin << ")";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LateStartTest,
    ::testing::Values(LateCase{"off", "0", 2048, false, Begin::kPaintedTime},
                      LateCase{"on", "1", 2048, false, Begin::kLead},
                      LateCase{"on_lead_past_the_mix", "1", 16384, false, Begin::kPaintedTime},
                      LateCase{"on_after_a_clear", "1", 2048, true, Begin::kClear}),
    [](const auto &info) { return std::string(info.param.label); });

}  // namespace
