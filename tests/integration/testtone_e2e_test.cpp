// The test tone through the shipped library and a real SDL3 device: the disk
// driver writes what the device played, so the file must hold the tone
// sample for sample from the first mixed frame on - no gap where the mixer
// fell behind, no stretch played twice.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "api/sound_api.h"
#include "support/fake_engine.h"

namespace {

int16_t ToneSample(int t) {
    const float s = std::sin(static_cast<float>(t) * 0.1f) * 20000.0f * 256.0f;
    const int32_t v = static_cast<int32_t>(s) >> 8;
    return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}

TEST(TestToneEndToEnd, DiskDeviceReceivesTheToneWithoutGapOrRepeat) {
    const std::string path =
        ::testing::TempDir() + "testtone_e2e_" + std::to_string(getpid()) + ".raw";
    // SDL reads its hints from the environment; set them before it starts.
    setenv("SDL_AUDIO_DRIVER", "disk", 1);
    setenv("SDL_AUDIO_DISK_OUTPUT_FILE", path.c_str(), 1);
    setenv("SDL_AUDIO_DISK_TIMESCALE", "0.5", 1);  // twice real time

    void *library = dlopen(TONEWELL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto get_api = reinterpret_cast<GetSoundAPI_t>(dlsym(library, "GetSoundAPI"));
    ASSERT_NE(get_api, nullptr);

    fake::Engine engine;
    sound_export_t api = get_api(engine.Import());
    api.S_Init();
    ASSERT_NE(engine.PrintedText().find("SDL3 audio driver: 'disk'.\n"), std::string::npos)
        << engine.PrintedText();
    ASSERT_NE(engine.PrintedText().find("Sound sampling rate: 44100\n"), std::string::npos);
    engine.SetCvar("s_testsound", "1");
    // More slack against a busy machine than the default, still short of
    // the one-ring limit, so a late frame does not open a gap.
    engine.SetCvar("s_mixahead", "0.25");

    const float origin[3] = {0, 0, 0}, forward[3] = {1, 0, 0}, right[3] = {0, -1, 0},
                up[3] = {0, 0, 1};
    const auto stop = std::chrono::steady_clock::now() + std::chrono::milliseconds(700);
    while (std::chrono::steady_clock::now() < stop) {
        api.S_Update(origin, forward, right, up);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    api.S_Shutdown();
    dlclose(library);

    std::ifstream file(path, std::ios::binary);
    ASSERT_TRUE(file.good()) << path;
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)),
                                  std::istreambuf_iterator<char>());
    file.close();
    std::remove(path.c_str());
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    const int frames = static_cast<int>(samples.size() / 2);

    // Before the first mix the ring is silent. The device may also have
    // written silence of its own before the stream was resumed, so file
    // frame k is sample time k - offset for one offset to be found; the
    // tone's period is not a whole number of frames, so a few hundred exact
    // frames pin it down. The last ring's worth may not have been painted
    // when the device stopped, so it is left out.
    int first = 0;
    while (first < frames && samples[2 * first] == 0 && samples[2 * first + 1] == 0) first++;
    const int checked_end = frames - 16384;
    ASSERT_GT(checked_end - first, 20000) << "frames " << frames << ", first mixed " << first;
    EXPECT_LT(first, 22050) << "mixing started late";
    auto matches = [&](int offset, int from, int to) {
        for (int k = from; k < to; k++) {
            if (samples[2 * k] != ToneSample(k - offset) ||
                samples[2 * k + 1] != ToneSample(k - offset)) {
                return false;
            }
        }
        return true;
    };
    int offset = 0;
    while (offset <= first && !matches(offset, first, first + 512)) offset++;
    ASSERT_LE(offset, first) << "no stretch of the tone after the first mixed frame " << first;
    for (int k = first; k < checked_end; k++) {
        ASSERT_EQ(samples[2 * k], ToneSample(k - offset))
            << "frame " << k << " (first mixed " << first << ", offset " << offset << ")";
        ASSERT_EQ(samples[2 * k + 1], ToneSample(k - offset)) << "frame " << k;
    }
}

}  // namespace
