// Sounds started through the shipped library, heard through SDL's disk
// driver: the file it writes is what the device consumed, frame by frame.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "api/sound_api.h"
#include "support/fake_engine.h"

namespace {

// A canonical 16-bit mono RIFF/WAVE file (the integration tests link only
// the fake engine, not the unit tests' fixture writers).
std::vector<uint8_t> MonoWav16(int rate, const std::vector<int16_t> &values) {
    std::vector<uint8_t> out;
    out.reserve(44 + 2 * values.size());
    auto put = [&out](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; i++) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto tag = [&out](const char *t) {
        for (int i = 0; i < 4; i++) out.push_back(static_cast<uint8_t>(t[i]));
    };
    const uint32_t data_bytes = static_cast<uint32_t>(2 * values.size());
    tag("RIFF");
    put(4 + 24 + 8 + data_bytes, 4);
    tag("WAVE");
    tag("fmt ");
    put(16, 4);
    put(1, 2);  // PCM
    put(1, 2);  // mono
    put(static_cast<uint32_t>(rate), 4);
    put(static_cast<uint32_t>(rate * 2), 4);
    put(2, 2);
    put(16, 2);
    tag("data");
    put(data_bytes, 4);
    for (const int16_t v : values) put(static_cast<uint16_t>(v), 2);
    return out;
}

struct Frame {
    int16_t left, right;
    bool operator==(const Frame &) const = default;
};

class DiskPlaybackTest : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = ::testing::TempDir() + "playback_e2e_" + std::to_string(getpid()) + ".raw";
        setenv("SDL_AUDIO_DRIVER", "disk", 1);
        setenv("SDL_AUDIO_DISK_OUTPUT_FILE", path_.c_str(), 1);
        // Real time: the mix-ahead then covers 140 ms of scheduling delay.
        setenv("SDL_AUDIO_DISK_TIMESCALE", "1", 1);

        library_ = dlopen(TONEWELL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_, nullptr) << dlerror();
        auto get_api = reinterpret_cast<GetSoundAPI_t>(dlsym(library_, "GetSoundAPI"));
        ASSERT_NE(get_api, nullptr);
        engine_.conn.state = CONN_ACTIVE;
        engine_.client.player_index = 0;
        api_ = get_api(engine_.Import());
        api_.S_Init();
        const auto printed = engine_.Printed();
        ASSERT_NE(std::find(printed.begin(), printed.end(), "Sound sampling rate: 44100\n"),
                  printed.end())
            << engine_.PrintedText();
    }

    void TearDown() override {
        if (library_ != nullptr) dlclose(library_);
        std::remove(path_.c_str());
    }

    // Runs the engine's frame loop for a stretch of wall-clock time.
    void RunFrames(std::chrono::milliseconds how_long) {
        const float origin[3] = {0, 0, 0}, forward[3] = {1, 0, 0}, right[3] = {0, 1, 0},
                    up[3] = {0, 0, 1};
        const auto until = std::chrono::steady_clock::now() + how_long;
        while (std::chrono::steady_clock::now() < until) {
            api_.S_Update(origin, forward, right, up);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Shuts the backend down (closing the file) and reads what was played.
    std::vector<Frame> Played() {
        api_.S_Shutdown();
        std::vector<Frame> frames;
        FILE *file = std::fopen(path_.c_str(), "rb");
        if (file == nullptr) return frames;
        Frame f;
        while (std::fread(&f, sizeof f, 1, file) == 1) frames.push_back(f);
        std::fclose(file);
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

    fake::Engine engine_;
    sound_export_t api_{};
    void *library_ = nullptr;
    std::string path_;
};

TEST_F(DiskPlaybackTest, PlayedWavReachesTheDeviceSampleForSample) {
    const std::vector<int16_t> values = Signal(3000, 11);
    engine_.AddFile("sound/e2e/tone.wav", MonoWav16(44100, values));

    RunFrames(std::chrono::milliseconds(60));
    ASSERT_TRUE(engine_.RunCommand({"play", "e2e/tone"}));
    RunFrames(std::chrono::milliseconds(400));  // mix-ahead plus the sound, with room

    const std::vector<Frame> frames = Played();
    const size_t onset = FirstSound(frames, 0);
    ASSERT_LT(onset, frames.size()) << "nothing audible in " << frames.size() << " frames";
    ExpectAt(frames, onset, Expected(values));
    EXPECT_EQ(FirstSound(frames, onset + values.size()), frames.size()) << "sound played twice";
}

TEST_F(DiskPlaybackTest, DelayedStartLandsExactlyThatManySamplesLater) {
    const std::vector<int16_t> first = Signal(400, 3), second = Signal(500, 5);
    engine_.AddFile("sound/first.wav", MonoWav16(44100, first));
    engine_.AddFile("sound/second.wav", MonoWav16(44100, second));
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

}  // namespace
