// A music track through the shipped library and a real SDL3 device: the disk
// driver writes what the device consumed, and the file must hold the track's
// decoded samples scaled by "m_volume", sample for sample, from the first
// note to the last, then silence.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "streams/decoder.h"
#include "support/files.h"
#include "support/loaded_backend.h"

namespace {

// The track as the backend's decoder gives it (the same source, built the
// same way), interleaved stereo.
std::vector<int16_t> DecodeStereo(const std::vector<uint8_t> &file) {
    int error = 0;
    stb_vorbis *v =
        stb_vorbis_open_memory(file.data(), static_cast<int>(file.size()), &error, nullptr);
    std::vector<int16_t> out;
    if (v == nullptr) return out;
    short block[4096];
    int frames;
    while ((frames = stb_vorbis_get_samples_short_interleaved(v, 2, block, 4096)) > 0) {
        out.insert(out.end(), block, block + 2 * frames);
    }
    stb_vorbis_close(v);
    return out;
}

// A raw stream value (decoded x trunc(m_volume x 256)) as the device gets
// it: the mix scale taken off and clipped to 16 bits.
int16_t DeviceSample(int decoded, int vol) {
    const int32_t v = (decoded * vol) >> 8;
    return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}

TEST(MusicEndToEnd, DiskDeviceReceivesTheTrackScaledByMusicVolume) {
    loaded::DiskDriver disk("music_e2e", "0.5");
    const auto track = testproc::ReadBytes(std::string(OGG_FIXTURE_DIR) + "/stereo44_long.ogg");
    ASSERT_FALSE(track.empty());
    const std::vector<int16_t> decoded = DecodeStereo(track);
    ASSERT_GT(decoded.size(), 44100u * 2);

    loaded::LoadedBackend backend;
    ASSERT_TRUE(backend.Open(TONEWELL_LIBRARY)) << backend.error();
    fake::Engine &engine = backend.engine;
    sound_export_t &api = backend.api;
    engine.AddFile("music/Track02.ogg", track);
    api.S_Init();
    ASSERT_NE(engine.PrintedText().find("Sound sampling rate: 44100\n"), std::string::npos)
        << engine.PrintedText();
    engine.SetCvar("m_volume", "0.7");
    engine.SetCvar("s_mixahead", "0.25");
    const int vol = static_cast<int>(0.7f * 256.0f);

    auto track_ended = [&api] {
        int t, p, l;
        api.OGG_GetState(&t, &p, &l);
        return t == 0;
    };
    backend.RunFrames(std::chrono::milliseconds(100));  // the clock runs before the music starts
    api.OGG_PlayTrack(2, 0, 0);
    const bool ended = backend.RunFrames(std::chrono::milliseconds(5000),
                                         std::chrono::milliseconds(2), track_ended);
    backend.RunFrames(std::chrono::milliseconds(400));  // the tail is mixed and played
    backend.Close();
    ASSERT_TRUE(ended) << "the track never ended";
    EXPECT_EQ(engine.open_file_buffers, 0);

    const std::vector<int16_t> samples = disk.Samples();

    std::vector<int16_t> want(decoded.size());
    for (size_t i = 0; i < decoded.size(); i++) want[i] = DeviceSample(decoded[i], vol);
    // The music starts wherever the mixer stood when the first block was
    // queued: align the first frame that is not silent on both sides.
    auto first_sound = [](const std::vector<int16_t> &v) {
        size_t i = 0;
        while (i < v.size() && v[i] == 0) i++;
        return i & ~size_t{1};
    };
    const size_t first_want = first_sound(want);
    const size_t first_got = first_sound(samples);
    ASSERT_LT(first_got, samples.size()) << "no music in the device's output";
    ASSERT_GE(samples.size() - first_got, want.size() - first_want + 2 * 4410)
        << "output ends before the track and its silence";

    for (size_t k = first_want; k < want.size(); k++) {
        ASSERT_EQ(samples[first_got + k - first_want], want[k])
            << "value " << k << " of the track (" << (k / 2) << " frames in)";
    }
    const size_t after = first_got + want.size() - first_want;
    for (size_t k = after; k < after + 2 * 4410; k++)
        ASSERT_EQ(samples[k], 0) << "after the end, " << k;
}

// Music started in the first frame, and music playing when the mix-ahead is
// raised to the whole ring: the frame that follows paints further past
// painted_time than the music was filled, the first with the catch-up to the
// device. From the first note to the track's end the device must get no
// silent run. At 44.1 kHz the device gets the mix unconverted, so the track
// must arrive unbroken value for value from where it starts (how far the
// device had run when painting began decides that; it is found by
// matching). SDL's disk device runs at 44.1 kHz at least, so at 22.05 kHz it
// gets the mix resampled, and the run of silence alone is checked.
TEST(MusicEndToEnd, MusicPaintedFurtherThanOneFillHasNoSilentRun) {
    struct Case {
        const char *khz;
        const char *fixture;
        const char *rate_line;
        int raise_after_ms;  // -1: music starts before the first frame, nothing raised
    };
    const Case cases[] = {
        {"44", "stereo44_long", "Sound sampling rate: 44100\n", -1},
        {"22", "stereo22", "Sound sampling rate: 22050\n", -1},
        {"44", "stereo44_long", "Sound sampling rate: 44100\n", 300},
        {"22", "stereo22", "Sound sampling rate: 22050\n", 300},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.khz) + " kHz, " +
                     (c.raise_after_ms < 0 ? "started in the first frame" : "mix-ahead raised"));
        loaded::DiskDriver disk("music_whole_e2e", "0.5");
        const auto track =
            testproc::ReadBytes(std::string(OGG_FIXTURE_DIR) + "/" + c.fixture + ".ogg");
        ASSERT_FALSE(track.empty());
        const std::vector<int16_t> decoded = DecodeStereo(track);

        loaded::LoadedBackend backend;
        ASSERT_TRUE(backend.Open(TONEWELL_LIBRARY)) << backend.error();
        fake::Engine &engine = backend.engine;
        sound_export_t &api = backend.api;
        engine.AddFile("music/Track02.ogg", track);
        engine.SetCvar("s_khz", c.khz);
        api.S_Init();
        ASSERT_NE(engine.PrintedText().find(c.rate_line), std::string::npos)
            << engine.PrintedText();
        const int vol = static_cast<int>(0.5f * 256.0f);  // m_volume's default

        auto track_ended = [&api] {
            int t, p, l;
            api.OGG_GetState(&t, &p, &l);
            return t == 0;
        };
        // The mix-ahead is raised while music already plays in the steady
        // state: the clock ran before it started.
        if (c.raise_after_ms >= 0) backend.RunFrames(std::chrono::milliseconds(100));
        api.OGG_PlayTrack(2, 0, 0);
        if (c.raise_after_ms >= 0) {
            backend.RunFrames(std::chrono::milliseconds(c.raise_after_ms));
            engine.SetCvar("s_mixahead", "1");
        }
        const bool ended = backend.RunFrames(std::chrono::milliseconds(5000),
                                             std::chrono::milliseconds(2), track_ended);
        backend.RunFrames(std::chrono::milliseconds(600));  // the tail is mixed and played
        backend.Close();
        ASSERT_TRUE(ended) << "the track never ended";

        // Frames of the output, both channels silent or not.
        const std::vector<int16_t> samples = disk.Samples();
        auto silent = [&](size_t frame) {
            return samples[2 * frame] == 0 && samples[2 * frame + 1] == 0;
        };
        const size_t frames = samples.size() / 2;
        size_t first = 0;
        while (first < frames && silent(first)) first++;
        size_t last = frames;
        while (last > first && silent(last - 1)) last--;
        ASSERT_LT(first, last) << "no music in the device's output";
        // A tone's zero crossing silences a frame or two; a stream that ran
        // dry silences hundreds.
        size_t run = 0, f = first;
        for (; f < last && run < 16; f++) run = silent(f) ? run + 1 : 0;
        if (run >= 16) {
            ADD_FAILURE() << "silent run from output frame " << f - run << " of " << frames;
            continue;
        }
        // What was heard lasts the track, less at most the start the catch-up
        // to the device skipped (at most the first frame's mix-ahead).
        const double heard_s = static_cast<double>(last - first) / 44100.0;
        const double track_s =
            static_cast<double>(decoded.size() / 2) / (c.khz[0] == '4' ? 44100.0 : 22050.0);
        EXPECT_GT(heard_s, track_s - 0.2)
            << "heard " << heard_s << " s of a " << track_s << " s track";

        if (c.khz[0] != '4') continue;
        std::vector<int16_t> want(decoded.size());
        for (size_t i = 0; i < decoded.size(); i++) want[i] = DeviceSample(decoded[i], vol);
        const size_t got = 2 * first;
        ASSERT_LT(got + 256, samples.size());
        // The first 256 values heard, found in the track (whole frames).
        auto matches_at = [&](size_t k) {
            for (size_t j = 0; j < 256; j++)
                if (samples[got + j] != want[k + j]) return false;
            return true;
        };
        size_t at = 0;
        while (at + 256 < want.size() && !matches_at(at)) at += 2;
        ASSERT_LT(at + 256, want.size()) << "the first sound heard is not the track's";
        ASSERT_GE(samples.size() - got, want.size() - at) << "output ends before the track";
        for (size_t k = at; k < want.size(); k++) {
            ASSERT_EQ(samples[got + k - at], want[k])
                << "value " << k << " of the track (" << (k / 2) << " frames in), "
                << (got + k - at) / 2 << " frames into the output";
        }
    }
}

}  // namespace
