// Ogg fixtures and a reference decode for the music player's tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "state/state.h"
#include "streams/decoder.h"
#include "streams/raw.h"
#include "support/files.h"

namespace music_test {

inline std::vector<uint8_t> Fixture(const std::string &name) {
    return testproc::ReadBytes(std::string(OGG_FIXTURE_DIR) + "/" + name + ".ogg");
}

// The track as the decoder gives it, interleaved, from `seek` on.
struct Decoded {
    int channels = 0;
    int rate = 0;
    int start = 0;  // the decoder's position after the seek
    std::vector<int16_t> values;
};

inline Decoded Decode(const std::vector<uint8_t> &file, int seek = 0) {
    Decoded d;
    int error = 0;
    stb_vorbis *v =
        stb_vorbis_open_memory(file.data(), static_cast<int>(file.size()), &error, nullptr);
    if (v == nullptr) return d;
    const stb_vorbis_info info = stb_vorbis_get_info(v);
    d.channels = info.channels;
    d.rate = static_cast<int>(info.sample_rate);
    if (seek != 0) stb_vorbis_seek_frame(v, static_cast<unsigned>(seek));
    d.start = OGG_DecoderPosition(v);
    short block[4096];
    int frames;
    while ((frames = stb_vorbis_get_samples_short_interleaved(v, d.channels, block, 4096)) > 0) {
        d.values.insert(d.values.end(), block, block + frames * d.channels);
    }
    stb_vorbis_close(v);
    return d;
}

// Stands in for the painter: takes the raw stream's unmixed entries and
// moves painted_time past them, at most `step` samples at a time.
inline std::vector<samplepair_t> Consume(int step) {
    std::vector<samplepair_t> out;
    const int end = raw_end < painted_time + step ? raw_end : painted_time + step;
    for (int t = painted_time; t < end; t++) out.push_back(raw_ring[t & RAW_RING_MASK]);
    if (end > painted_time) painted_time = end;
    return out;
}

}  // namespace music_test
