// Writes the seed corpus of the WAV fuzzer into the folder given as the
// only argument: one small file for every shape the fixture writer knows.
#include <cstdio>
#include <string>
#include <vector>

#include "support/wav_writer.h"

namespace {

using wav::WavBuilder;

// Each pair is a name and a whole file's bytes. The name becomes the file name in main, so it must
// be unique: a repeated one would overwrite the earlier seed.
std::vector<std::pair<std::string, std::vector<uint8_t>>> Seeds() {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> seeds;
    auto add = [&](const std::string &name, std::vector<uint8_t> bytes) {
        seeds.emplace_back(name, std::move(bytes));
    };

    // Every depth is paired with every channel count, 4 x 6 = 24 files, from depth8_ch1 to
    // depth24_ch6.
    for (int bits : {8, 12, 16, 24})
        for (int channels = 1; channels <= 6; channels++)
            add("depth" + std::to_string(bits) + "_ch" + std::to_string(channels),
                WavBuilder()
                    .Fmt(22050, bits, channels)
                    .Data(wav::Ramp(bits, channels, 40))
                    .Bytes());

    // Shared by most seeds below, so that they differ in their headers and chunks rather than in
    // their sound.
    const auto ramp = wav::Ramp(16, 1, 300);
    // Zero and negative rates belong here too; -1 gives the name "rate-1".
    for (int rate : {8000, 11025, 22050, 44100, 48000, 0, 1, -1})
        add("rate" + std::to_string(rate), WavBuilder().Fmt(rate, 16, 1).Data(ramp).Bytes());

    add("cue_list", WavBuilder().Fmt(22050, 16, 1).Cue(10).List(100).Data(ramp).Bytes());
    add("list_cue", WavBuilder().Fmt(22050, 16, 1).List(100).Cue(10).Data(ramp).Bytes());
    add("cue_list_note",
        WavBuilder().Fmt(22050, 16, 1).Cue(10).List(100, "note").Data(ramp).Bytes());
    add("cue_only", WavBuilder().Cue(250).Fmt(44100, 16, 1).Data(ramp).Bytes());
    // The 1000 lies far beyond the 300 the ramp was built with.
    add("bad_loop", WavBuilder().Fmt(44100, 16, 1).Cue(10).List(1000).Data(ramp).Bytes());
    // 8-bit stereo takes two bytes a frame, as 16-bit mono does, so the ramp keeps its frame count
    // and the cue at 300 equals it.
    add("loop_at_end", WavBuilder().Fmt(44100, 8, 2).Cue(300).List(0).Data(ramp).Bytes());
    add("data_first", WavBuilder().Data(ramp).Fmt(11025, 16, 1).Bytes());
    add("odd_chunk",
        WavBuilder().Fmt(22050, 8, 1).Chunk("junk", {1, 2, 3}).Data({1, 2, 3}).Bytes());
    add("negative_length",
        WavBuilder().Fmt(22050, 16, 1).ChunkWithLength("junk", {}, -2).Data(ramp).Bytes());
    // 0x7fffffff is the largest signed 32-bit value: adding any positive offset to it in that type
    // overflows.
    add("huge_length",
        WavBuilder().Fmt(22050, 16, 1).ChunkWithLength("data", ramp, 0x7fffffff).Bytes());
    add("short_data", WavBuilder().Fmt(22050, 16, 1).Chunk("data", {1, 2, 3}, 5000, false).Bytes());
    add("truncated_header",
        WavBuilder().Fmt(22050, 16, 1).Data(ramp).Truncate(ramp.size() + 3).Bytes());
    add("short_fmt", WavBuilder().Data(ramp).FmtShort(22050, 16, 1, 9).Bytes());
    add("tag3", WavBuilder().Fmt(44100, 32, 1, 3).Data(ramp).Bytes());
    add("no_data", WavBuilder().Fmt(44100, 16, 1).Cue(1).List(2).Bytes());
    add("not_wave", WavBuilder("RIFF", "AVI ").Fmt(44100, 16, 1).Data(ramp).Bytes());
    add("riff_length_lies", WavBuilder().Fmt(44100, 16, 1).Data(ramp).RiffLength(4).Bytes());
    return seeds;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    // The folder must already exist, since fopen creates only the file. A failure ends the run at
    // once and leaves the seeds written before it in place.
    for (const auto &[name, bytes] : Seeds()) {
        const std::string path = std::string(argv[1]) + "/" + name + ".wav";
        std::FILE *f = std::fopen(path.c_str(), "wb");
        // The null test comes first, so fwrite never gets a null stream. With an item size of 1,
        // the result counts bytes, and a short write shows as a mismatch.
        if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            // Both failures arrive here, and fclose must not be given null when it was the open
            // that failed.
            if (f != nullptr) std::fclose(f);
            return 1;
        }
        std::fclose(f);
    }
    return 0;
}
