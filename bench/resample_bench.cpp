// The two conversions of a sound to the output rate: the plain walk
// (s_resample 0) and the band-limited filter (s_resample 1). The quality
// rows run once and report, as counters, the strongest image or alias of a
// tone swept across the source's band (in dB below the tone) and the
// largest phase step where one music block ends and the next begins; the
// cost rows time a sound's conversion at load, in seconds of sound
// converted per second.
#include <SDL3/SDL.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#ifdef TONEWELL_BENCH_OPENAL
#define AL_ALEXT_PROTOTYPES 1
#include <al.h>
#include <alc.h>
#include <alext.h>
#endif

#include "output/ring.h"
#include "resample/converter.h"
#include "samples/cache.h"
#include "state/state.h"
#include "streams/raw.h"
#include "support/fake_engine.h"

namespace {

constexpr int kOutputRate = 44100;
constexpr double kAmplitude = 16000.0;

struct Backend {
    fake::Engine engine;
    explicit Backend(bool band_limited) {
        s_import = engine.Import();
        s_loadas8bit = engine.SetCvar("s_loadas8bit", "0");
        s_resample = engine.SetCvar("s_resample", band_limited ? "1" : "0");
        s_output.speed = kOutputRate;
        s_started = 1;
    }
};

std::vector<int16_t> Tone(int rate, double hz, int frames) {
    std::vector<int16_t> v(static_cast<size_t>(frames));
    for (int i = 0; i < frames; i++)
        v[static_cast<size_t>(i)] = static_cast<int16_t>(
            std::lrint(kAmplitude * std::sin(2 * std::numbers::pi * hz * i / rate)));
    return v;
}

// A sound through the load path: the cache's values.
std::vector<double> Load(const std::vector<int16_t> &source, int rate) {
    const wavformat_t info{rate, 2, 1, -1, static_cast<int32_t>(source.size()), 0};
    sfx_t sfx{};
    std::vector<double> out;
    if (!SDL_Cache(&sfx, &info, reinterpret_cast<const uint8_t *>(source.data()))) return out;
    const samplecache_t *sc = sfx.cache;
    const auto *values = reinterpret_cast<const int16_t *>(sc->data);
    out.assign(values, values + sc->length);
    s_import.Mem_Free(sfx.cache);
    return out;
}

// Hann-windowed level of one frequency over the middle of v.
double Level(const std::vector<double> &v, double hz, int rate) {
    const size_t from = v.size() / 10, to = v.size() - v.size() / 10;
    double re = 0, im = 0, sum = 0;
    for (size_t i = from; i < to; i++) {
        const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i - from) /
                                              (to - from - 1));
        const double phase = 2 * std::numbers::pi * hz * static_cast<double>(i) / rate;
        re += w * v[i] * std::cos(phase);
        im += w * v[i] * std::sin(phase);
        sum += w;
    }
    return 2 * std::hypot(re, im) / sum;
}

// The strongest of a tone's images over the output band, up from a low
// rate, at k x rate +- hz: the weakest rejection over a sweep of the
// source's band up to each of three fractions of its Nyquist frequency, as
// counters of the benchmark.
template <typename Convert>
void SweepImages(benchmark::State &state, int rate, Convert convert) {
    double worst[3] = {1e9, 1e9, 1e9};
    const double fractions[3] = {0.90, 0.97, 0.99};
    for (auto _ : state) {
        const double nyquist = rate / 2.0;
        for (double hz = 100; hz < 0.99 * nyquist + 1; hz += nyquist / 64) {
            const double f = std::min(hz, 0.99 * nyquist);
            const std::vector<double> v = convert(Tone(rate, f, rate));
            if (v.empty()) {
                state.SkipWithError("the conversion failed");
                return;
            }
            const double tone = Level(v, f, kOutputRate);
            double image = 0;
            for (int k = 1; k * rate - f < kOutputRate / 2.0; k++) {
                image = std::max(image, Level(v, k * rate - f, kOutputRate));
                if (k * rate + f < kOutputRate / 2.0)
                    image = std::max(image, Level(v, k * rate + f, kOutputRate));
            }
            const double db = 20 * std::log10(tone / std::max(image, 1e-9));
            for (int i = 0; i < 3; i++)
                if (f <= fractions[i] * nyquist + 1) worst[i] = std::min(worst[i], db);
        }
    }
    state.counters["dB_to_0.90"] = worst[0];
    state.counters["dB_to_0.97"] = worst[1];
    state.counters["dB_to_0.99"] = worst[2];
}

void BM_ImageRejection(benchmark::State &state) {
    const int rate = static_cast<int>(state.range(0));
    Backend backend(state.range(1) != 0);
    SweepImages(state, rate, [&](const std::vector<int16_t> &tone) { return Load(tone, rate); });
}
BENCHMARK(BM_ImageRejection)
    ->ArgsProduct({{11025, 22050}, {0, 1}})
    ->ArgNames({"rate", "band_limited"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The same sweep through SDL3's audio stream converter, the one the device
// stream uses, which was weighed for s_resample and not taken.
void BM_SdlStreamImageRejection(benchmark::State &state) {
    const int rate = static_cast<int>(state.range(0));
    SweepImages(state, rate, [&](const std::vector<int16_t> &tone) {
        const SDL_AudioSpec from{SDL_AUDIO_S16, 1, rate}, to{SDL_AUDIO_S16, 1, kOutputRate};
        SDL_AudioStream *stream = SDL_CreateAudioStream(&from, &to);
        std::vector<double> out;
        if (stream == nullptr) return out;
        SDL_PutAudioStreamData(stream, tone.data(), static_cast<int>(tone.size() * 2));
        SDL_FlushAudioStream(stream);
        std::vector<int16_t> got(static_cast<size_t>(SDL_GetAudioStreamAvailable(stream) / 2));
        SDL_GetAudioStreamData(stream, got.data(), static_cast<int>(got.size() * 2));
        SDL_DestroyAudioStream(stream);
        out.assign(got.begin(), got.end());
        return out;
    });
}
BENCHMARK(BM_SdlStreamImageRejection)
    ->Arg(11025)
    ->Arg(22050)
    ->ArgName("rate")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

#ifdef TONEWELL_BENCH_OPENAL
// The same sweep through another mixer's resamplers, for comparison: the
// system's OpenAL library rendering a mono buffer through its loopback
// device at the output rate, one source in the listener's place.
struct OpenAl {
    ALCdevice *device = nullptr;
    ALCcontext *context = nullptr;
    LPALCRENDERSAMPLESSOFT render = nullptr;
    OpenAl() {
        auto open = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(
            alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
        render = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(
            alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
        if (open == nullptr || render == nullptr) return;
        device = open(nullptr);
        if (device == nullptr) return;
        const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT,
                                     ALC_STEREO_SOFT,
                                     ALC_FORMAT_TYPE_SOFT,
                                     ALC_FLOAT_SOFT,
                                     ALC_FREQUENCY,
                                     kOutputRate,
                                     ALC_HRTF_SOFT,
                                     ALC_FALSE,
                                     0};
        context = alcCreateContext(device, attributes);
        if (context != nullptr) alcMakeContextCurrent(context);
    }
    ~OpenAl() {
        alcMakeContextCurrent(nullptr);
        if (context != nullptr) alcDestroyContext(context);
        if (device != nullptr) alcCloseDevice(device);
    }
    std::vector<double> Render(const std::vector<int16_t> &tone, int rate, int resampler) {
        ALuint buffer = 0, source = 0;
        alGenBuffers(1, &buffer);
        alBufferData(buffer, AL_FORMAT_MONO16, tone.data(),
                     static_cast<ALsizei>(tone.size() * sizeof(int16_t)), rate);
        alGenSources(1, &source);
        alSourcei(source, AL_SOURCE_RELATIVE, AL_TRUE);
        alSource3f(source, AL_POSITION, 0, 0, 0);
        alSourcei(source, AL_SOURCE_RESAMPLER_SOFT, resampler);
        alSourcei(source, AL_BUFFER, static_cast<ALint>(buffer));
        alSourcePlay(source);
        const int frames = static_cast<int>(tone.size() * static_cast<size_t>(kOutputRate) /
                                            static_cast<size_t>(rate));
        std::vector<float> out(static_cast<size_t>(frames) * 2);
        render(device, out.data(), frames);
        alDeleteSources(1, &source);
        alDeleteBuffers(1, &buffer);
        std::vector<double> left(static_cast<size_t>(frames));
        for (int i = 0; i < frames; i++)
            left[static_cast<size_t>(i)] = out[2 * static_cast<size_t>(i)] * 32768.0;
        return left;
    }
};

void BM_OpenAlImageRejection(benchmark::State &state) {
    const int rate = static_cast<int>(state.range(0));
    const int resampler = static_cast<int>(state.range(1));
    OpenAl al;
    if (al.context == nullptr) {
        state.SkipWithError("no OpenAL loopback device");
        return;
    }
    if (resampler >= alGetInteger(AL_NUM_RESAMPLERS_SOFT)) {
        state.SkipWithError("no such resampler");
        return;
    }
    std::string label = alGetStringiSOFT(AL_RESAMPLER_NAME_SOFT, resampler);
    if (resampler == alGetInteger(AL_DEFAULT_RESAMPLER_SOFT)) label += " (default)";
    state.SetLabel(label);
    SweepImages(state, rate,
                [&](const std::vector<int16_t> &tone) { return al.Render(tone, rate, resampler); });
}
BENCHMARK(BM_OpenAlImageRejection)
    ->ArgsProduct({{11025, 22050}, {0, 1, 2, 3, 4, 5}})
    ->ArgNames({"rate", "resampler"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
#endif

// A 48000 Hz track at 44100 Hz, 1024 frames a block: how far each block's
// start jumps against the timing of the samples before it, in output
// samples. The walk makes a whole number of samples of every block and
// starts the next at its first frame, so the rest of the block's time is
// skipped: counted from the samples it wrote. The filter carries its
// position over: measured on the tone itself, the phase advance across
// each boundary against the tone's own (its floor is the estimate's noise).
void BM_BlockBoundaryStep(benchmark::State &state) {
    const bool band_limited = state.range(0) != 0;
    Backend backend(band_limited);
    const int rate = 48000, block = 1024, blocks = 40;
    const double hz = 997;
    const std::vector<int16_t> tone = Tone(rate, hz, block * blocks);
    double worst = 0;
    for (auto _ : state) {
        std::vector<double> out;
        std::vector<size_t> starts;
        if (band_limited) {
            RateConverter converter;
            RateConverter_Open(&converter, RateQuality::kStream, 1, rate, kOutputRate);
            std::vector<float> in(block), made(block * 2);
            for (int b = 0; b < blocks; b++) {
                RateConverter_ToFloat(tone.data() + b * block, in.data(), block);
                int taken = 0;
                starts.push_back(out.size());
                while (taken < block) {
                    int used = 0;
                    const int n =
                        RateConverter_Process(&converter, in.data() + taken, block - taken, false,
                                              made.data(), block * 2, &used);
                    if (n <= 0 && used == 0) break;
                    taken += used;
                    for (int i = 0; i < n; i++)
                        out.push_back(made[static_cast<size_t>(i)] * 32768.0);
                }
            }
            RateConverter_Close(&converter);
        } else {
            raw_end = painted_time = 0;
            for (int b = 0; b < blocks; b++) {
                starts.push_back(static_cast<size_t>(raw_end));
                SDL_RawSamples(block, rate, 2, 1,
                               reinterpret_cast<const unsigned char *>(tone.data() + b * block),
                               1.0f);
            }
            const double scale = static_cast<double>(rate) / kOutputRate;
            for (size_t b = 1; b < starts.size(); b++) {
                const double written = static_cast<double>(starts[b] - starts[b - 1]);
                worst = std::max(worst, (block - written * scale) / scale);
            }
            continue;
        }
        // Instantaneous phase from three samples of a pure tone.
        const double w = 2 * std::numbers::pi * hz / kOutputRate;
        auto phase = [&](size_t n) {
            return std::atan2(out[n], (out[n + 1] - out[n - 1]) / (2 * std::sin(w)));
        };
        for (size_t s = 1; s + 2 < starts.size(); s++) {
            const size_t n = starts[s + 1] > 0 ? starts[s] : 0;
            if (n < 2) continue;
            // Across the boundary, against two samples of the tone's advance.
            double advance = phase(n + 1) - phase(n - 2);
            advance = std::remainder(advance - 3 * w, 2 * std::numbers::pi);
            worst = std::max(worst, std::abs(advance) / w);
        }
    }
    state.counters["step_samples"] = worst;
}
BENCHMARK(BM_BlockBoundaryStep)->Arg(0)->Arg(1)->ArgName("band_limited")->Iterations(1);

// A sound's conversion at load: ten seconds of a tone.
void BM_LoadCost(benchmark::State &state) {
    const int rate = static_cast<int>(state.range(0));
    Backend backend(state.range(1) != 0);
    const std::vector<int16_t> source = Tone(rate, 440, rate * 10);
    for (auto _ : state) benchmark::DoNotOptimize(Load(source, rate).size());
    state.counters["sound_s_per_s"] = benchmark::Counter(
        10.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LoadCost)
    ->ArgsProduct({{11025, 22050, 48000}, {0, 1}})
    ->ArgNames({"rate", "band_limited"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// Music's conversion as it streams: ten seconds of a stereo 48000 Hz track
// in decode-sized blocks, in seconds of music per second of one core.
void BM_StreamCost(benchmark::State &state) {
    const int rate = 48000, block = 2048;
    const std::vector<int16_t> mono = Tone(rate, 440, rate * 10);
    std::vector<float> in(mono.size() * 2);
    for (size_t i = 0; i < mono.size(); i++) in[2 * i] = in[2 * i + 1] = mono[i] / 32768.0f;
    std::vector<float> out(static_cast<size_t>(block) * 4);
    for (auto _ : state) {
        RateConverter converter;
        RateConverter_Open(&converter, RateQuality::kStream, 2, rate, kOutputRate);
        const int frames = static_cast<int>(mono.size());
        for (int taken = 0; taken < frames;) {
            const int n = std::min(block, frames - taken);
            int used = 0;
            benchmark::DoNotOptimize(RateConverter_Process(&converter, in.data() + 2 * taken, n,
                                                           false, out.data(), block * 2, &used));
            taken += used;
        }
        RateConverter_Close(&converter);
    }
    state.counters["music_s_per_s"] = benchmark::Counter(
        10.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StreamCost)->Unit(benchmark::kMillisecond);

}  // namespace
