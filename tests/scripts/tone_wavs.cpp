// Writes the WAV files that the Ogg fixtures are encoded from: one tone per
// channel, so that a decoded track is easy to recognise by ear and by eye.
// (The demo's sounds are the demo's own: demo/sounds.cpp.)
//
//   tone_wavs fixtures DIR        the test fixtures, DIR/<name>.wav
//   tone_wavs music FILE SECONDS  stereo 44100 Hz music of that length, for
//                                 tracks that must encode at a bitrate music
//                                 has (a tone takes a few kilobytes a second)
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/wav_writer.h"

namespace {

struct Fixture {
    const char *name;
    int rate;
    int channels;
    double seconds;
};

// Mono and stereo at both output rates, short and a few seconds long, and a
// six-channel track the raw stream cannot take.
constexpr Fixture kFixtures[] = {
    {"stereo44_short", 44100, 2, 0.5}, {"stereo44_long", 44100, 2, 3.0},
    {"mono44", 44100, 1, 2.0},         {"mono22", 22050, 1, 2.0},
    {"stereo22", 22050, 2, 1.0},       {"six_channels", 44100, 6, 0.3},
};

constexpr double kPi = 3.14159265358979323846;

// Channel c carries its own pitch, with a short attack so the first samples
// are not clicks.
std::vector<int16_t> Tones(int rate, int channels, double seconds) {
    const int frames = static_cast<int>(rate * seconds);
    std::vector<int16_t> values;
    values.reserve(static_cast<size_t>(frames) * channels);
    for (int i = 0; i < frames; i++) {
        const double t = static_cast<double>(i) / rate;
        const double envelope = std::fmin(1.0, t / 0.01);
        for (int c = 0; c < channels; c++) {
            const double f = 220.0 * (c + 2);
            values.push_back(static_cast<int16_t>(12000.0 * envelope * std::sin(2 * kPi * f * t)));
        }
    }
    return values;
}

// Chords that change every two seconds, a plucked arpeggio over them and a
// noise burst on every beat, the two sides apart: busy enough that an
// encoder spends on it about what it spends on music.
std::vector<int16_t> Music(double seconds) {
    constexpr int kRate = 44100;
    constexpr double kRoots[] = {110.0, 146.83, 130.81, 98.0};
    const int frames = static_cast<int>(kRate * seconds);
    std::vector<int16_t> values;
    values.reserve(static_cast<size_t>(frames) * 2);
    uint32_t seed = 1;
    for (int i = 0; i < frames; i++) {
        const double t = static_cast<double>(i) / kRate;
        const double root = kRoots[static_cast<int>(t / 2.0) % 4];
        double chord = 0;
        for (double ratio : {1.0, 1.25, 1.5, 2.0}) chord += std::sin(2 * kPi * root * ratio * t);
        const double step = std::fmod(t, 0.125);
        const double note = root * 4.0 * (1.0 + 0.25 * (static_cast<int>(t / 0.125) % 4));
        const double pluck = std::exp(-step * 30.0) * std::sin(2 * kPi * note * t);
        seed = seed * 1664525u + 1013904223u;
        const double noise = static_cast<double>(static_cast<int32_t>(seed)) / 2147483648.0;
        const double burst = std::exp(-std::fmod(t, 0.5) * 40.0) * noise;
        const double left = 2500.0 * chord + 6000.0 * pluck + 4000.0 * burst;
        const double right = 2500.0 * chord + 4000.0 * pluck + 6000.0 * burst;
        values.push_back(static_cast<int16_t>(left));
        values.push_back(static_cast<int16_t>(right));
    }
    return values;
}

bool Write(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char **argv) {
    const std::string mode = argc == 3 ? argv[1] : "";
    if (mode == "fixtures") {
        for (const Fixture &f : kFixtures) {
            const std::string path = std::string(argv[2]) + "/" + f.name + ".wav";
            if (!Write(path, wav::CanonicalWav16(f.rate, f.channels,
                                                 Tones(f.rate, f.channels, f.seconds)))) {
                std::fprintf(stderr, "tone_wavs: cannot write %s\n", path.c_str());
                return 1;
            }
        }
        return 0;
    }
    if (argc == 4 && std::string(argv[1]) == "music") {
        if (!Write(argv[2], wav::CanonicalWav16(44100, 2, Music(std::atof(argv[3]))))) {
            std::fprintf(stderr, "tone_wavs: cannot write %s\n", argv[2]);
            return 1;
        }
        return 0;
    }
    std::fprintf(stderr, "usage: tone_wavs fixtures DIR | tone_wavs music FILE SECONDS\n");
    return 2;
}
