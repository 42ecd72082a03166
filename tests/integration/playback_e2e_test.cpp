// Sounds started through the shipped library, heard through SDL's disk
// driver (the file it writes is what the device consumed, frame by frame)
// and through a real sound server (a recording of its sink).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "support/loaded_backend.h"
#include "support/pulse_server.h"
#include "support/time_scale.h"
#include "support/wake_watch.h"
#include "support/wav_writer.h"

namespace {

struct Frame {
    int16_t left, right;
    bool operator==(const Frame &) const = default;
};

// The library and the engine, started on whichever driver the fixture
// chose, and what the tests check with.
class PlaybackTest : public ::testing::Test {
protected:
    void StartBackend() {
        ASSERT_TRUE(backend_.Open(TONEWELL_LIBRARY)) << backend_.error();
        engine_.conn.state = CONN_ACTIVE;
        engine_.client.player_index = 0;
        backend_.api.S_Init();
        const auto printed = engine_.Printed();
        ASSERT_NE(std::find(printed.begin(), printed.end(), "Sound sampling rate: 44100\n"),
                  printed.end())
            << engine_.PrintedText();
    }

    // Runs the engine's frame loop for a stretch of wall-clock time.
    void RunFrames(std::chrono::milliseconds how_long) {
        backend_.RunFrames(how_long, std::chrono::milliseconds(1));
    }

    // Shuts the backend down and returns what the device played.
    virtual std::vector<Frame> Played() = 0;

    static std::vector<Frame> ToFrames(const std::vector<int16_t> &samples) {
        std::vector<Frame> frames;
        for (size_t i = 0; i + 1 < samples.size(); i += 2)
            frames.push_back({samples[i], samples[i + 1]});
        return frames;
    }

    // The device samples of a local sound at the default volumes: volume
    // 255 on both sides, "s_volume" 0.5, the 16-bit mixing path.
    static std::vector<Frame> Expected(const std::vector<int16_t> &values) {
        const int mix_volume = static_cast<int>(0.5f * 256.0f);
        const int32_t scale = 255 * mix_volume;
        std::vector<Frame> out;
        for (const int16_t s : values) {
            const int32_t mixed = (s * scale) >> 8;
            const auto v = static_cast<int16_t>(std::clamp(mixed >> 8, -32768, 32767));
            out.push_back({v, v});
        }
        return out;
    }

    static std::vector<int16_t> Signal(int count, int seed) {
        std::vector<int16_t> values;
        for (int i = 0; i < count; i++) {
            values.push_back(static_cast<int16_t>((i * 7919 + seed) % 60001 - 30000));
        }
        values[0] = 12000;  // the onset is never silent
        return values;
    }

    static size_t FirstSound(const std::vector<Frame> &frames, size_t from) {
        for (size_t i = from; i < frames.size(); i++) {
            if (frames[i].left != 0 || frames[i].right != 0) return i;
        }
        return frames.size();
    }

    static void ExpectAt(const std::vector<Frame> &frames, size_t at,
                         const std::vector<Frame> &expected) {
        ASSERT_LE(at + expected.size(), frames.size());
        for (size_t i = 0; i < expected.size(); i++) {
            ASSERT_EQ(frames[at + i], expected[i]) << "frame " << i << " of the sound";
        }
    }

    // "play" a WAV: the device gets it once, sample for sample.
    void PlayWavAndExpectItOnce() {
        const std::vector<int16_t> values = Signal(3000, 11);
        engine_.AddFile("sound/e2e/tone.wav", wav::CanonicalWav16(44100, 1, values));

        RunFrames(settle_);
        ASSERT_TRUE(engine_.RunCommand({"play", "e2e/tone"}));
        RunFrames(std::chrono::milliseconds(400));  // mix-ahead plus the sound, with room

        const std::vector<Frame> frames = Played();
        const size_t onset = FirstSound(frames, 0);
        ASSERT_LT(onset, frames.size())
            << "nothing audible in " << frames.size() << " frames; " << OverflowNotes();
        ExpectAt(frames, onset, Expected(values));
        EXPECT_EQ(FirstSound(frames, onset + values.size()), frames.size()) << "sound played twice";
    }

    // More than the one note of the first frame that saw the device move
    // means the backend fell behind its device; none, that the device
    // never took anything; one, that whatever was lost, the server lost.
    std::string OverflowNotes() const {
        int notes = 0;
        for (const std::string &line : engine_.DevPrinted())
            notes += line == "SDL_Update: overflow\n" ? 1 : 0;
        return "backend overflow notes: " + std::to_string(notes);
    }

    // How long the device plays before the sound starts.
    std::chrono::milliseconds settle_{60};
    loaded::LoadedBackend backend_;
    fake::Engine &engine_ = backend_.engine;
    sound_export_t &api_ = backend_.api;
};

class DiskPlaybackTest : public PlaybackTest {
protected:
    void SetUp() override { StartBackend(); }

    std::vector<Frame> Played() override {
        api_.S_Shutdown();  // closes the file
        return ToFrames(disk_.Samples());
    }

    // Real time: the mix-ahead then covers 140 ms of scheduling delay.
    loaded::DiskDriver disk_{"playback_e2e", "1"};
};

TEST_F(DiskPlaybackTest, PlayedWavReachesTheDeviceSampleForSample) {
    PlayWavAndExpectItOnce();
}

TEST_F(DiskPlaybackTest, DelayedStartLandsExactlyThatManySamplesLater) {
    const std::vector<int16_t> first = Signal(400, 3), second = Signal(500, 5);
    engine_.AddFile("sound/first.wav", wav::CanonicalWav16(44100, 1, first));
    engine_.AddFile("sound/second.wav", wav::CanonicalWav16(44100, 1, second));
    sfx_s *a = api_.S_RegisterSound("first.wav");
    sfx_s *b = api_.S_RegisterSound("second.wav");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);

    RunFrames(std::chrono::milliseconds(60));
    // One frame, two starts: the second 0.1 s (4410 samples) after the first.
    api_.S_StartSound(nullptr, 1, 0, a, 1.0f, 1, 0.0f);
    api_.S_StartSound(nullptr, 1, 0, b, 1.0f, 1, 0.1f);
    RunFrames(std::chrono::milliseconds(450));

    const std::vector<Frame> frames = Played();
    const size_t onset_a = FirstSound(frames, 0);
    ASSERT_LT(onset_a, frames.size()) << "nothing audible in " << frames.size() << " frames";
    ExpectAt(frames, onset_a, Expected(first));
    const size_t onset_b = FirstSound(frames, onset_a + first.size());
    ASSERT_LT(onset_b, frames.size());
    EXPECT_EQ(onset_b - onset_a, 4410u);
    ExpectAt(frames, onset_b, Expected(second));
    EXPECT_EQ(FirstSound(frames, onset_b + second.size()), frames.size());
}

// Through a private PulseAudio server: what its sink received, recorded
// from the sink's monitor in the device's own format.
class RealServerPlayback : public PlaybackTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_.Start()) << server_.why();
        ASSERT_TRUE(recorder_.Start());
        server_.UseForSdl();
        // Past the stream's first moments, which a loaded machine can starve
        // so that the server drops what comes late.
        settle_ = std::chrono::milliseconds(300);
        StartBackend();
        // A loaded machine's server can take a while to start the stream;
        // what is mixed before that is not heard.
        ASSERT_TRUE(backend_.RunUntilDeviceMoves(test_time::Scaled(std::chrono::seconds(10))))
            << "the server never started the stream";
    }

    std::vector<Frame> Played() override {
        api_.S_Shutdown();
        // What the server still holds plays out before the recording ends.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        recorder_.Stop();
        return ToFrames(recorder_.Samples());
    }

    pulse::PrivateServer server_;
    pulse::MonitorRecorder recorder_{server_};
};

TEST_F(RealServerPlayback, PlayedWavArrivesSampleForSample) {
    PlayWavAndExpectItOnce();
}

// Two clicks started at the same moment, the first as the backend always
// starts a sound, at the end of what is mixed, the second with
// s_lowlatency 1, a short lead past the device: at the sink the second is
// heard first, by nearly the whole mix-ahead (140 ms). Measured in the
// recording's own frames, so a slow machine moves both clicks alike.
TEST_F(RealServerPlayback, LateStartIsHeardTheMixAheadSooner) {
    const auto click = [](int16_t value) {
        return wav::CanonicalWav16(44100, 1, std::vector<int16_t>(441, value));
    };
    engine_.AddFile("sound/up.wav", click(20000));
    engine_.AddFile("sound/down.wav", click(-10000));  // the two at once: no value below 0
    sfx_s *up = api_.S_RegisterSound("up.wav");
    sfx_s *down = api_.S_RegisterSound("down.wav");
    ASSERT_NE(up, nullptr);
    ASSERT_NE(down, nullptr);
    // The setting on while the mix is painted, so that the mix is kept; off
    // for the first start alone (a start reads it when it is made).
    wake_watch::WakeWatch machine;
    engine_.SetCvar("s_lowlatency", "1");
    RunFrames(settle_);
    engine_.SetCvar("s_lowlatency", "0");
    api_.S_StartSound(nullptr, 1, 1, up, 1.0f, 1, 0.0f);
    engine_.SetCvar("s_lowlatency", "1");
    api_.S_StartSound(nullptr, 1, 2, down, 1.0f, 1, 0.0f);
    RunFrames(std::chrono::milliseconds(400));

    const std::vector<Frame> frames = Played();
    size_t up_at = frames.size(), down_at = frames.size();
    for (size_t i = 0; i < frames.size(); i++) {
        if (up_at == frames.size() && frames[i].left > 4000) up_at = i;
        if (down_at == frames.size() && frames[i].left < -2000) down_at = i;
    }
    ASSERT_LT(up_at, frames.size()) << "the plain start never arrived; " << OverflowNotes();
    ASSERT_LT(down_at, frames.size()) << "the late start never arrived; " << OverflowNotes();
    // The late start's lead follows what the device takes at a time, which
    // a server that found the stream late raises: a machine that woke late
    // shortens the gain (79.6 ms seen so).
    EXPECT_GT(up_at, down_at) << "the late start was not heard first; " << OverflowNotes();
    wake_watch::TimeBounds(machine).Expect(
        static_cast<double>(up_at) - static_cast<double>(down_at) >= 0.080 * 44100,
        "the late start at frame " + std::to_string(down_at) + ", the plain one at " +
            std::to_string(up_at),
        "; " + OverflowNotes());
}

}  // namespace
