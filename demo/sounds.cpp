// Writes the demo's sound effects and the WAV its music track is encoded
// from: tones and chords, so that each is easy to tell apart by ear and by
// eye in the render's picture.
//
//   demo_sounds SOUND_DIR TRACK_WAV
//
// SOUND_DIR gets blip.wav, chime.wav and hum.wav; TRACK_WAV the music.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

using Bytes = std::vector<uint8_t>;

void PutLE(Bytes &out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; i++) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutChunk(Bytes &out, const char *id, const Bytes &body) {
    out.insert(out.end(), id, id + 4);
    PutLE(out, static_cast<uint32_t>(body.size()), 4);
    out.insert(out.end(), body.begin(), body.end());
    if (body.size() % 2 != 0) out.push_back(0);
}

// A RIFF WAVE file of integer PCM; with a loop start, a cue point there
// makes the sound loop on an entity from that sample on.
Bytes Wav(int rate, int bits, int channels, const Bytes &data, int loop_start = -1) {
    Bytes fmt;
    const int block = channels * bits / 8;
    PutLE(fmt, 1, 2);
    PutLE(fmt, static_cast<uint32_t>(channels), 2);
    PutLE(fmt, static_cast<uint32_t>(rate), 4);
    PutLE(fmt, static_cast<uint32_t>(rate * block), 4);
    PutLE(fmt, static_cast<uint32_t>(block), 2);
    PutLE(fmt, static_cast<uint32_t>(bits), 2);
    Bytes body = {'W', 'A', 'V', 'E'};
    PutChunk(body, "fmt ", fmt);
    if (loop_start >= 0) {
        Bytes cue;
        PutLE(cue, 1, 4);  // one cue point
        PutLE(cue, 1, 4);  // its identifier
        PutLE(cue, 0, 4);  // position
        cue.insert(cue.end(), {'d', 'a', 't', 'a'});
        PutLE(cue, 0, 4);  // chunk start
        PutLE(cue, 0, 4);  // block start
        PutLE(cue, static_cast<uint32_t>(loop_start), 4);
        PutChunk(body, "cue ", cue);
    }
    PutChunk(body, "data", data);
    Bytes file = {'R', 'I', 'F', 'F'};
    PutLE(file, static_cast<uint32_t>(body.size()), 4);
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

Bytes Pcm16(const std::vector<double> &values) {
    Bytes out;
    for (double v : values) {
        const double clamped = std::fmax(-32768.0, std::fmin(32767.0, v));
        PutLE(out, static_cast<uint16_t>(static_cast<int16_t>(clamped)), 2);
    }
    return out;
}

// Eight bars of I vi IV V in C, twice, a second and a half each, stereo at
// 44100 Hz: the chords held underneath, the third leaning left and the fifth
// right, and a plucked arpeggio on top that walks up and down each chord.
Bytes Track() {
    constexpr int rate = 44100;
    constexpr double chords[4][3] = {
        {261.63, 329.63, 392.00},
        {220.00, 261.63, 329.63},
        {174.61, 220.00, 261.63},
        {196.00, 246.94, 293.66},
    };
    constexpr double bar = 1.5;
    constexpr int notes_per_bar = 6;
    constexpr int pattern[notes_per_bar] = {0, 1, 2, 3, 2, 1};  // 3 = the root an octave up
    const int per_bar = static_cast<int>(rate * bar);
    const int per_note = per_bar / notes_per_bar;
    std::vector<double> values;
    for (int b = 0; b < 8; b++) {
        const double *chord = chords[b % 4];
        for (int i = 0; i < per_bar; i++) {
            const double t = static_cast<double>(i) / rate;
            const double envelope = std::fmin(1.0, t / 0.05) * std::fmin(1.0, (bar - t) / 0.2);
            const double root = std::sin(2 * kPi * chord[0] / 2 * t);
            const double third = std::sin(2 * kPi * chord[1] * t);
            const double fifth = std::sin(2 * kPi * chord[2] * t);
            const int note = pattern[std::min(i / per_note, notes_per_bar - 1)];
            const double pitch = note == 3 ? chord[0] * 4 : chord[note] * 2;
            const double tn = static_cast<double>(i % per_note) / rate;
            const double pluck =
                std::exp(-tn * 9.0) * std::fmin(1.0, tn / 0.004) *
                (std::sin(2 * kPi * pitch * tn) + 0.3 * std::sin(4 * kPi * pitch * tn));
            const double left = 0.9 * root + 0.7 * third + 0.3 * fifth + 0.8 * pluck;
            const double right = 0.9 * root + 0.3 * third + 0.7 * fifth + 0.8 * pluck;
            values.push_back(4500.0 * envelope * left);
            values.push_back(4500.0 * envelope * right);
        }
    }
    return Wav(rate, 16, 2, Pcm16(values));
}

// Each effect in another of the formats the game ships: a short blip
// (22050 Hz, 16-bit), a chime (44100 Hz, 16-bit) and a buzzing hum
// (11025 Hz, 8-bit) whose whole length is a loop of exact periods, so that
// an entity carrying it loops without a click.
struct Effect {
    const char *name;
    Bytes file;
};

std::vector<Effect> Effects() {
    std::vector<double> blip, chime;
    for (int i = 0; i < 22050 * 15 / 100; i++) {
        const double t = i / 22050.0;
        blip.push_back(16000.0 * std::exp(-t * 25.0) * std::sin(2 * kPi * 880.0 * t));
    }
    for (int i = 0; i < 44100 / 2; i++) {
        const double t = i / 44100.0;
        const double tone = std::sin(2 * kPi * 660.0 * t) + 0.6 * std::sin(2 * kPi * 990.0 * t);
        chime.push_back(9000.0 * std::fmin(1.0, t / 0.005) * std::exp(-t * 6.0) * tone);
    }
    Bytes hum;
    constexpr int kPeriod = 100;  // 110.25 Hz at 11025 Hz
    for (int i = 0; i < 110 * kPeriod; i++) {
        const double phase = static_cast<double>(i % kPeriod) / kPeriod;
        const double saw = 2.0 * phase - 1.0;
        hum.push_back(
            static_cast<uint8_t>(128.0 + 40.0 * saw + 20.0 * std::sin(2 * kPi * 3 * phase)));
    }
    return {
        {"blip", Wav(22050, 16, 1, Pcm16(blip))},
        {"chime", Wav(44100, 16, 1, Pcm16(chime))},
        {"hum", Wav(11025, 8, 1, hum, 0)},
    };
}

bool Write(const std::string &path, const Bytes &bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (out) return true;
    std::fprintf(stderr, "demo_sounds: cannot write %s\n", path.c_str());
    return false;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: demo_sounds SOUND_DIR TRACK_WAV\n");
        return 2;
    }
    for (const Effect &e : Effects())
        if (!Write(std::string(argv[1]) + "/" + e.name + ".wav", e.file)) return 1;
    return Write(argv[2], Track()) ? 0 : 1;
}
