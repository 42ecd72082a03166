// Sound effects converted with s_resample 1: the band-limited filter keeps a
// tone's frequency and level, leaves no image of it above the source's
// Nyquist frequency, and the sound keeps the length and loop start the plain
// walk gives it, with a loop seam that continues the tone.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "lifecycle/lifecycle.h"
#include "output/ring.h"
#include "samples/cache.h"
#include "samples/registry.h"
#include "support/backend_fixture.h"
#include "support/wav_writer.h"

namespace {

using wav::Pcm16;
using wav::WavBuilder;

constexpr double kAmplitude = 16000.0;

std::vector<int16_t> Sine(int rate, double hz, int frames) {
    std::vector<int16_t> v(static_cast<size_t>(frames));
    for (int i = 0; i < frames; i++)
        v[static_cast<size_t>(i)] = static_cast<int16_t>(
            std::lrint(kAmplitude * std::sin(2 * std::numbers::pi * hz * i / rate)));
    return v;
}

std::vector<uint8_t> SineWav(int rate, double hz, int frames, int loop_start) {
    WavBuilder w;
    w.Fmt(rate, 16, 1).Data(Pcm16(Sine(rate, hz, frames)));
    if (loop_start >= 0) w.Cue(loop_start);
    return w.Bytes();
}

// The level of one frequency over values [from, to), Hann-windowed, on the
// 16-bit scale of a full sine's amplitude.
double Level(const std::vector<double> &v, int from, int to, double hz, int rate) {
    double re = 0, im = 0, window_sum = 0;
    for (int i = from; i < to; i++) {
        const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * (i - from) / (to - from - 1));
        const double phase = 2 * std::numbers::pi * hz * i / rate;
        re += w * v[static_cast<size_t>(i)] * std::cos(phase);
        im += w * v[static_cast<size_t>(i)] * std::sin(phase);
        window_sum += w;
    }
    return 2 * std::hypot(re, im) / window_sum;
}

class BandLimitedCache : public BackendTest {
protected:
    const samplecache_t *Load(bool band_limited, const std::vector<uint8_t> &file) {
        engine.SetCvar("s_resample", band_limited ? "1" : "0");
        if (!s_started) {
            EXPECT_TRUE(StartBackend());
        }
        const std::string name = band_limited ? "on.wav" : "off.wav";
        engine.AddFile("sound/" + name, file);
        return S_LoadSound(S_FindName(name.c_str(), 1));
    }
    static std::vector<double> Values(const samplecache_t *sc) {
        std::vector<double> v(static_cast<size_t>(sc->length));
        for (int i = 0; i < sc->length; i++)
            v[static_cast<size_t>(i)] = reinterpret_cast<const int16_t *>(sc->data)[i];
        return v;
    }
};

struct ToneCase {
    int rate;
    double hz;
    double image_hz;  // where the walk leaves its strongest image or alias
    bool passband;    // the tone is low enough to keep its level
};

// Up from a low rate, the walk's images of a tone lie at multiples of the
// source rate, plus and minus the tone, the nearest strongest; down from a
// higher rate, a tone above the output's Nyquist frequency folds back. The
// filter keeps a tone below 0.8 of the source's Nyquist frequency at its
// level and holds every image and alias 60 dB below the tone's own level,
// up to 0.97 of that frequency.
TEST_F(BandLimitedCache, KeepsTheToneAndRejectsItsImages) {
    const ToneCase cases[] = {
        {11025, 1000, 10025, true},   {11025, 4000, 7025, true}, {11025, 5300, 5725, false},
        {22050, 10000, 12050, false}, {8000, 3000, 5000, true},  {48000, 1000, 47000, true},
        {48000, 23000, 21100, false},
    };
    for (const ToneCase &c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz source, " + std::to_string(c.hz) + " Hz tone");
        const std::vector<uint8_t> file = SineWav(c.rate, c.hz, c.rate, -1);
        const samplecache_t *walked = Load(false, file);
        const samplecache_t *filtered = Load(true, file);
        ASSERT_NE(walked, nullptr);
        ASSERT_NE(filtered, nullptr);
        EXPECT_EQ(filtered->length, walked->length);
        const std::vector<double> v = Values(filtered);
        const int rate = s_output.speed;
        const int from = rate / 10, to = filtered->length - rate / 10;
        const bool audible = c.hz < rate / 2.0;
        const double tone = audible ? Level(v, from, to, c.hz, rate) : kAmplitude;
        if (c.passband) {
            EXPECT_NEAR(tone, kAmplitude, kAmplitude * 0.01);
        }
        if (c.image_hz < rate / 2.0) {
            EXPECT_LT(Level(v, from, to, c.image_hz, rate), tone * 1e-3)  // 60 dB down
                << "image at " << c.image_hz << " Hz";
        }
        S_Shutdown();
    }
}

// A looping sound ends and loops at the walk's frames, and the filter saw
// the loop's start after the end: the seam continues the tone.
TEST_F(BandLimitedCache, LoopsWhereTheWalkLoopsWithoutAClick) {
    // 1 kHz at 11025 Hz repeats every 441 source frames: a loop of 20
    // periods from frame 882 on.
    const int source_rate = 11025, loop_start = 882, frames = loop_start + 20 * 441;
    const std::vector<uint8_t> file = SineWav(source_rate, 1000, frames, loop_start);
    const samplecache_t *walked = Load(false, file);
    const samplecache_t *filtered = Load(true, file);
    ASSERT_NE(walked, nullptr);
    ASSERT_NE(filtered, nullptr);
    EXPECT_EQ(filtered->length, walked->length);
    EXPECT_EQ(filtered->loopstart, walked->loopstart);
    ASSERT_GE(filtered->loopstart, 0);

    // Played through the seam, the values are the tone's own, as far from it
    // as they are anywhere in the middle of the loop.
    const std::vector<double> v = Values(filtered);
    const int rate = s_output.speed;
    auto ideal = [&](int i) {
        return kAmplitude * std::sin(2 * std::numbers::pi * 1000.0 * i / rate);
    };
    // The end was filtered into the loop's start, so both sides of the seam
    // are the tone itself: the loop holds a whole number of its periods.
    double worst_seam = 0;
    for (int k = -64; k < 64; k++) {
        const int i = k < 0 ? filtered->length + k : filtered->loopstart + k;
        worst_seam = std::max(worst_seam, std::abs(v[static_cast<size_t>(i)] - ideal(i)));
    }
    double worst_middle = 0;
    for (int i = filtered->length / 2 - 64; i < filtered->length / 2 + 64; i++)
        worst_middle = std::max(worst_middle, std::abs(v[static_cast<size_t>(i)] - ideal(i)));
    EXPECT_LT(worst_seam, std::max(4 * worst_middle, kAmplitude * 0.002));
}

// With the setting off nothing changes: the walk's exact values.
TEST_F(BandLimitedCache, OffIsTheWalk) {
    const std::vector<uint8_t> file = SineWav(11025, 1000, 2000, 100);
    const samplecache_t *sc = Load(false, file);
    ASSERT_NE(sc, nullptr);
    const std::vector<int16_t> source = Sine(11025, 1000, 2000);
    for (int i = 0; i < sc->length; i++)
        ASSERT_EQ(reinterpret_cast<const int16_t *>(sc->data)[i],
                  source[static_cast<size_t>(i / 4)])
            << i;
}

}  // namespace
