// The mixing path's hot loops: the painter (with its transfer), the transfer
// alone and the device callback.
//
// Figures are per channel-frame (one channel's sample mixed into one output
// frame) or per output frame. Each painter benchmark runs once with the
// kernels this processor picks at run time and once with the plain C
// reference (isa:C), and the Speedup benchmarks time both in the same loop
// and report the ratio, which holds across machines where absolute times
// drift.
#include <SDL3/SDL.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "lifecycle/lifecycle.h"
#include "mix/mix.h"
#include "mix/paint.h"
#include "mix/transfer.h"
#include "output/device.h"
#include "state/state.h"
#include "support/fake_engine.h"
#include "support/hand_sfx.h"

extern "C" sound_export_t GetSoundAPI(sound_import_t import);

namespace {

constexpr int kFramesPerCall = 2048;  // one full chunk

// A started backend on the dummy driver with its device paused, so nothing
// but the benchmark touches the ring.
struct Backend {
    fake::Engine engine;
    std::vector<sfx_t *> sfx16, sfx8;

    Backend() {
        SDL_SetHint(SDL_HINT_AUDIO_DRIVER, "dummy");
        GetSoundAPI(engine.Import());
        S_Init();
        SDL_PauseAudioDevice(SDL_GetAudioStreamDevice(s_stream));
        s_read_pos.store(0);
        engine.SetCvar("s_volume", "1");
        S_BuildScaleTable();

        std::mt19937 rng(7);
        std::uniform_int_distribution<int> sample(-32768, 32767);
        for (int i = 0; i < MIX_CHANNEL_COUNT; i++) {
            // Distinct lengths and loop points, so chunk ends and loop
            // restarts fall at different places for every channel.
            const int length = 20011 + 1237 * i;
            std::vector<int16_t> values(static_cast<size_t>(length));
            for (auto &v : values) v = static_cast<int16_t>(sample(rng));
            const std::string n16 = "b16_" + std::to_string(i), n8 = "b8_" + std::to_string(i);
            sfx16.push_back(hand::Sfx(n16.c_str(), length, values, length / 4 + 13 * i));
            sfx_t *s8 = hand::Sfx(n8.c_str(), length, values, length / 3 + 7 * i);
            s8->cache->width = 1;
            sfx8.push_back(s8);
        }
    }
    ~Backend() { S_Shutdown(); }

    void Start(const std::vector<sfx_t *> &sounds, bool underwater) {
        engine.SetCvar("cl_camera_under_surface", underwater ? "1" : "0");
        painted_time = 0;
        for (int i = 0; i < MIX_CHANNEL_COUNT; i++) {
            mixchannel_t &ch = s_mix_channels[static_cast<size_t>(i)];
            std::memset(&ch, 0, sizeof(ch));
            ch.sfx = sounds[static_cast<size_t>(i)];
            ch.left_vol = 60 + 6 * i;
            ch.right_vol = 250 - 5 * i;
            ch.pos = 0;
            ch.end = ch.sfx->cache->length;
        }
    }
    // Keeps the sample clock far from where the frame update would reset it.
    void KeepClockSmall(const std::vector<sfx_t *> &sounds, bool underwater) {
        if (painted_time > (1 << 29)) Start(sounds, underwater);
    }
};

Backend &B() {
    static Backend backend;
    return backend;
}

// Argument "isa": 0 the plain C reference, 1 the SSE2 baseline every x86-64
// runs, 2 the best set of this processor (what the painter picks).
MixIsa IsaArg(const benchmark::State &state) {
    switch (state.range(0)) {
        case 0:
            return MixIsa::C;
        case 1:
            return S_MixIsaSupported(MixIsa::SSE2) ? MixIsa::SSE2 : MixIsa::C;
        default:
            return S_BestMixIsa();
    }
}
const char *IsaName(MixIsa isa) {
    return isa == MixIsa::AVX2 ? "AVX2" : (isa == MixIsa::SSE2 ? "SSE2" : "C");
}

void SetPerChannelFrame(benchmark::State &state) {
    const double channel_frames = double(state.iterations()) * kFramesPerCall * MIX_CHANNEL_COUNT;
    // An inverted rate prints as time per item ("192.4ps" is 0.1924 ns).
    state.counters["per_channel_frame"] = benchmark::Counter(
        channel_frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void Paint(benchmark::State &state, bool eight_bit, bool underwater) {
    Backend &b = B();
    const auto &sounds = eight_bit ? b.sfx8 : b.sfx16;
    const MixIsa isa = IsaArg(state);
    S_SetMixIsa(isa);
    state.SetLabel(IsaName(isa));
    b.Start(sounds, underwater);
    for (auto _ : state) {
        S_PaintChannels(painted_time + kFramesPerCall);
        b.KeepClockSmall(sounds, underwater);
    }
    SetPerChannelFrame(state);
    S_SetMixIsa(S_BestMixIsa());
}

void BM_Paint16(benchmark::State &state) {
    Paint(state, false, false);
}
void BM_Paint8(benchmark::State &state) {
    Paint(state, true, false);
}
void BM_Paint16Underwater(benchmark::State &state) {
    Paint(state, false, true);
}
BENCHMARK(BM_Paint16)->ArgName("isa")->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_Paint8)->ArgName("isa")->Arg(0)->Arg(2);
BENCHMARK(BM_Paint16Underwater)->ArgName("isa")->Arg(0)->Arg(2);

// Both kernel sets in one loop, alternating, so that both see the same
// machine state; the counters give each figure and their ratio.
void Speedup(benchmark::State &state, bool eight_bit, bool underwater) {
    using Clock = std::chrono::steady_clock;
    Backend &b = B();
    const auto &sounds = eight_bit ? b.sfx8 : b.sfx16;
    b.Start(sounds, underwater);
    const MixIsa isa = IsaArg(state);
    Clock::duration best{}, plain{};
    for (auto _ : state) {
        S_SetMixIsa(isa);
        const auto t0 = Clock::now();
        S_PaintChannels(painted_time + kFramesPerCall);
        const auto t1 = Clock::now();
        S_SetMixIsa(MixIsa::C);
        S_PaintChannels(painted_time + kFramesPerCall);
        const auto t2 = Clock::now();
        best += t1 - t0;
        plain += t2 - t1;
        b.KeepClockSmall(sounds, underwater);
    }
    S_SetMixIsa(S_BestMixIsa());
    const double cf = double(state.iterations()) * kFramesPerCall * MIX_CHANNEL_COUNT;
    const double best_ns = std::chrono::duration<double, std::nano>(best).count() / cf;
    const double plain_ns = std::chrono::duration<double, std::nano>(plain).count() / cf;
    state.counters["vector_ns_per_cf"] = best_ns;
    state.counters["scalar_ns_per_cf"] = plain_ns;
    state.counters["speedup"] = plain_ns / best_ns;
    state.SetLabel(std::string(IsaName(isa)) + " vs C");
}

void BM_Paint16Speedup(benchmark::State &state) {
    Speedup(state, false, false);
}
void BM_Paint8Speedup(benchmark::State &state) {
    Speedup(state, true, false);
}
void BM_Paint16UnderwaterSpeedup(benchmark::State &state) {
    Speedup(state, false, true);
}
BENCHMARK(BM_Paint16Speedup)->ArgName("isa")->Arg(1)->Arg(2);
BENCHMARK(BM_Paint8Speedup)->ArgName("isa")->Arg(2);
BENCHMARK(BM_Paint16UnderwaterSpeedup)->ArgName("isa")->Arg(2);

// The transfer alone: one chunk of paint buffer into the ring.
void BM_WriteOutput(benchmark::State &state) {
    Backend &b = B();
    const MixIsa isa = IsaArg(state);
    S_SetMixIsa(isa);
    state.SetLabel(IsaName(isa));
    b.Start(b.sfx16, false);
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> v(-40000 * 256, 40000 * 256);
    for (auto &p : paint_buffer) p = {v(rng), v(rng)};
    for (auto _ : state) {
        S_WriteOutput(painted_time + kFramesPerCall);
        painted_time += kFramesPerCall;
        if (painted_time > (1 << 29)) painted_time = 0;
        benchmark::ClobberMemory();
    }
    const double frames = double(state.iterations()) * kFramesPerCall;
    state.counters["per_frame"] =
        benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetBytesProcessed(static_cast<int64_t>(frames) * 4);
    S_SetMixIsa(S_BestMixIsa());
}
BENCHMARK(BM_WriteOutput)->ArgName("isa")->Arg(0)->Arg(2);

// The device callback into a real stream of the device's format, asked for
// the request size given as argument; the stream is emptied as the device
// would empty it.
void BM_StreamCallback(benchmark::State &state) {
    B();
    SDL_AudioSpec spec{SDL_AUDIO_S16LE, 2, 44100};
    SDL_AudioStream *stream = SDL_CreateAudioStream(&spec, &spec);
    if (stream == nullptr) {
        state.SkipWithError(SDL_GetError());
        return;
    }
    const int wanted = static_cast<int>(state.range(0));
    std::vector<uint8_t> sink(static_cast<size_t>(wanted));
    for (auto _ : state) {
        SDL_StreamCallback(nullptr, stream, wanted, wanted);
        SDL_GetAudioStreamData(stream, sink.data(), wanted);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * wanted);
    SDL_DestroyAudioStream(stream);
}
BENCHMARK(BM_StreamCallback)->ArgName("bytes")->Arg(4096)->Arg(65536);

}  // namespace
