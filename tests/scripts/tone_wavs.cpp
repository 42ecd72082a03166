// Writes the WAV files that the Ogg fixtures and the demo's music track are
// encoded from: tones and chords, so that a decoded track is easy to
// recognise by ear and by eye.
//
//   tone_wavs fixtures DIR   the test fixtures, DIR/<name>.wav
//   tone_wavs demo FILE      the demo track
//   tone_wavs effects DIR    the demo's sound effects, DIR/<name>.wav
#include <cmath>
#include <cstdio>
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

// Four chords of two seconds each (I vi IV V in C), stereo at 44100 Hz, the
// third of each chord leaning left and the fifth right.
std::vector<int16_t> Chords() {
    constexpr int rate = 44100;
    constexpr double chords[4][3] = {
        {261.63, 329.63, 392.00},
        {220.00, 261.63, 329.63},
        {174.61, 220.00, 261.63},
        {196.00, 246.94, 293.66},
    };
    constexpr double chord_seconds = 2.0;
    const int per_chord = static_cast<int>(rate * chord_seconds);
    std::vector<int16_t> values;
    for (const auto &chord : chords) {
        for (int i = 0; i < per_chord; i++) {
            const double t = static_cast<double>(i) / rate;
            const double envelope =
                std::fmin(1.0, t / 0.05) * std::fmin(1.0, (chord_seconds - t) / 0.2);
            const double root = std::sin(2 * kPi * chord[0] * t);
            const double third = std::sin(2 * kPi * chord[1] * t);
            const double fifth = std::sin(2 * kPi * chord[2] * t);
            const double left = root + 0.8 * third + 0.4 * fifth;
            const double right = root + 0.4 * third + 0.8 * fifth;
            values.push_back(static_cast<int16_t>(5000.0 * envelope * left));
            values.push_back(static_cast<int16_t>(5000.0 * envelope * right));
        }
    }
    return values;
}

// The demo's effects, each in another of the formats the game ships: a
// short blip (22050 Hz, 16-bit), a chime (44100 Hz, 16-bit) and a buzzing
// hum (11025 Hz, 8-bit) whose whole length is a loop of exact periods, so
// that an entity carrying it loops without a click.
struct Effect {
    const char *name;
    std::vector<uint8_t> file;
};

std::vector<Effect> Effects() {
    std::vector<int16_t> blip, chime;
    for (int i = 0; i < 22050 * 15 / 100; i++) {
        const double t = i / 22050.0;
        blip.push_back(
            static_cast<int16_t>(16000.0 * std::exp(-t * 25.0) * std::sin(2 * kPi * 880.0 * t)));
    }
    for (int i = 0; i < 44100 / 2; i++) {
        const double t = i / 44100.0;
        const double tone = std::sin(2 * kPi * 660.0 * t) + 0.6 * std::sin(2 * kPi * 990.0 * t);
        chime.push_back(
            static_cast<int16_t>(9000.0 * std::fmin(1.0, t / 0.005) * std::exp(-t * 6.0) * tone));
    }
    std::vector<uint8_t> hum;
    constexpr int kPeriod = 100;  // 110.25 Hz at 11025 Hz
    for (int i = 0; i < 110 * kPeriod; i++) {
        const double phase = static_cast<double>(i % kPeriod) / kPeriod;
        const double saw = 2.0 * phase - 1.0;
        hum.push_back(
            static_cast<uint8_t>(128.0 + 40.0 * saw + 20.0 * std::sin(2 * kPi * 3 * phase)));
    }
    return {
        {"blip", wav::CanonicalWav16(22050, 1, blip)},
        {"chime", wav::CanonicalWav16(44100, 1, chime)},
        {"hum", wav::WavBuilder().Fmt(11025, 8, 1).Cue(0).Data(hum).Bytes()},
    };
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
    if (mode == "demo") {
        if (!Write(argv[2], wav::CanonicalWav16(44100, 2, Chords()))) {
            std::fprintf(stderr, "tone_wavs: cannot write %s\n", argv[2]);
            return 1;
        }
        return 0;
    }
    if (mode == "effects") {
        for (const Effect &e : Effects()) {
            const std::string path = std::string(argv[2]) + "/" + e.name + ".wav";
            if (!Write(path, e.file)) {
                std::fprintf(stderr, "tone_wavs: cannot write %s\n", path.c_str());
                return 1;
            }
        }
        return 0;
    }
    std::fprintf(stderr, "usage: tone_wavs fixtures DIR | demo FILE | effects DIR\n");
    return 2;
}
