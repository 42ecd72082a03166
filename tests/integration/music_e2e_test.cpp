// A music track through the shipped library and a real SDL3 device: the disk
// driver writes what the device consumed, and the file must hold the track's
// decoded samples scaled by "m_volume", sample for sample, from the first
// note to the last, then silence.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "streams/decoder.h"
#include "support/loaded_backend.h"

namespace {

std::vector<uint8_t> ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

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
    const auto track = ReadFile(std::string(OGG_FIXTURE_DIR) + "/stereo44_long.ogg");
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

}  // namespace
