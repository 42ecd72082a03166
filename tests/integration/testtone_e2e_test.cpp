// The test tone through the shipped library and a real SDL3 device: the disk
// driver writes what the device played, so the file must hold the tone
// sample for sample from the first mixed frame on - no gap where the mixer
// fell behind, no stretch played twice.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "support/loaded_backend.h"
#include "support/test_tone.h"

namespace {

TEST(TestToneEndToEnd, DiskDeviceReceivesTheToneWithoutGapOrRepeat) {
    loaded::DiskDriver disk("testtone_e2e", "0.5");  // twice real time
    loaded::LoadedBackend backend;
    ASSERT_TRUE(backend.Open()) << backend.error();
    backend.api.S_Init();
    fake::Engine &engine = backend.engine;
    ASSERT_NE(engine.PrintedText().find("SDL3 audio driver: 'disk'.\n"), std::string::npos)
        << engine.PrintedText();
    ASSERT_NE(engine.PrintedText().find("Sound sampling rate: 44100\n"), std::string::npos);
    engine.SetCvar("s_testsound", "1");
    // More slack against a busy machine than the default, still short of
    // the one-ring limit, so a late frame does not open a gap.
    engine.SetCvar("s_mixahead", "0.25");

    backend.RunFrames(std::chrono::milliseconds(700));
    backend.Close();

    const std::vector<int16_t> samples = disk.Samples();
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
            if (samples[2 * k] != tone::Sample(k - offset) ||
                samples[2 * k + 1] != tone::Sample(k - offset)) {
                return false;
            }
        }
        return true;
    };
    int offset = 0;
    while (offset <= first && !matches(offset, first, first + 512)) offset++;
    ASSERT_LE(offset, first) << "no stretch of the tone after the first mixed frame " << first;
    for (int k = first; k < checked_end; k++) {
        ASSERT_EQ(samples[2 * k], tone::Sample(k - offset))
            << "frame " << k << " (first mixed " << first << ", offset " << offset << ")";
        ASSERT_EQ(samples[2 * k + 1], tone::Sample(k - offset)) << "frame " << k;
    }
}

}  // namespace
