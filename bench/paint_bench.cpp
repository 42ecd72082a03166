// The mixing path's hot loops: the painter (with its transfer), the transfer
// alone, the device callback and the ring's clear.
//
// Figures are per channel-frame (one channel's sample mixed into one output
// frame) or per output frame. Each painter benchmark runs with the plain C
// reference (isa:0), the fastest SSE2 kernels (isa:1) and the kernels the
// painter chose at start-up (isa:2); the side-by-side benchmarks time two
// set-ups in the same loop and report their ratio, which holds across
// machines where absolute times drift. BM_Kernel/* is the kernel table;
// BM_PainterOverTrafficBound sets the painter beside the least it could
// cost, the same bytes moved with no arithmetic. The context lines at the
// top name the processor, the widest kernel set it runs and the kernels
// the start-up measurement chose.
#include <SDL3/SDL.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#if defined(TONEWELL_MIX_X86)
#include <immintrin.h>
#endif

#include "device/device.h"
#include "lifecycle/lifecycle.h"
#include "mix/kernel_pick.h"
#include "mix/paint.h"
#include "mix/transfer.h"
#include "output/ring.h"
#include "state/state.h"
#include "streams/raw.h"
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
        s_output.read_pos.store(0);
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

// Argument "isa": 0 the plain C reference, 1 the fastest kernels of the
// SSE2 baseline every x86-64 runs, 2 the kernels the painter chose.
PaintKernels KernelsArg(const benchmark::State &state) {
    switch (state.range(0)) {
        case 0:
            return S_ChooseKernels(MixIsa::C);
        case 1:
            return S_ChooseKernels(S_MixIsaSupported(MixIsa::SSE2) ? MixIsa::SSE2 : MixIsa::C);
        default:
            return S_ChooseKernels(S_BestMixIsa());
    }
}
std::string KernelNames(const PaintKernels &k, bool eight_bit = false, bool underwater = false) {
    std::string names = eight_bit ? k.mix8->name : k.mix16->name;
    if (underwater) names += std::string("+") + k.lowpass->name;
    return names + "+" + k.transfer16->name;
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
    const PaintKernels kernels = KernelsArg(state);
    S_SetKernels(kernels);
    state.SetLabel(KernelNames(kernels, eight_bit, underwater));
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

// One painter set-up: kernels, sample width, filter.
struct PaintCase {
    PaintKernels kernels;
    bool eight_bit;
    bool underwater;
};

// Two set-ups in one loop, alternating, so that both see the same machine
// state; the counters give each figure (ns per channel-frame) and the ratio
// of the second to the first.
void SideBySide(benchmark::State &state, const PaintCase &a, const PaintCase &b) {
    using Clock = std::chrono::steady_clock;
    Backend &be = B();
    Clock::duration ta{}, tb{};
    auto run = [&](const PaintCase &c, Clock::duration &total) {
        const auto &sounds = c.eight_bit ? be.sfx8 : be.sfx16;
        be.Start(sounds, c.underwater);
        S_SetKernels(c.kernels);
        const auto t0 = Clock::now();
        S_PaintChannels(painted_time + kFramesPerCall);
        total += Clock::now() - t0;
    };
    for (auto _ : state) {
        run(a, ta);
        run(b, tb);
    }
    S_SetMixIsa(S_BestMixIsa());
    const double cf = double(state.iterations()) * kFramesPerCall * MIX_CHANNEL_COUNT;
    const double a_ns = std::chrono::duration<double, std::nano>(ta).count() / cf;
    const double b_ns = std::chrono::duration<double, std::nano>(tb).count() / cf;
    state.counters["first_ns_per_cf"] = a_ns;
    state.counters["second_ns_per_cf"] = b_ns;
    state.counters["ratio"] = b_ns / a_ns;
    state.SetLabel(KernelNames(b.kernels, b.eight_bit, b.underwater) + " over " +
                   KernelNames(a.kernels, a.eight_bit, a.underwater));
}

// Kernels against the plain reference: ratio is the speed-up.
void BM_Paint16Speedup(benchmark::State &state) {
    const PaintKernels kernels = KernelsArg(state);
    SideBySide(state, {kernels, false, false}, {S_ChooseKernels(MixIsa::C), false, false});
}
void BM_Paint8Speedup(benchmark::State &state) {
    const PaintKernels kernels = KernelsArg(state);
    SideBySide(state, {kernels, true, false}, {S_ChooseKernels(MixIsa::C), true, false});
}
void BM_Paint16UnderwaterSpeedup(benchmark::State &state) {
    const PaintKernels kernels = KernelsArg(state);
    SideBySide(state, {kernels, false, true}, {S_ChooseKernels(MixIsa::C), false, true});
}
BENCHMARK(BM_Paint16Speedup)->ArgName("isa")->Arg(1)->Arg(2);
BENCHMARK(BM_Paint8Speedup)->ArgName("isa")->Arg(2);
BENCHMARK(BM_Paint16UnderwaterSpeedup)->ArgName("isa")->Arg(2);

// With the chosen kernels: what 8-bit sounds cost over 16-bit ones, and
// what the filter costs over none; ratio is the factor.
void BM_EightBitOverSixteen(benchmark::State &state) {
    const PaintKernels kernels = KernelsArg(state);
    SideBySide(state, {kernels, false, false}, {kernels, true, false});
}
void BM_FilterOnOverOff(benchmark::State &state) {
    const PaintKernels kernels = KernelsArg(state);
    SideBySide(state, {kernels, false, false}, {kernels, false, true});
}
BENCHMARK(BM_EightBitOverSixteen)->ArgName("isa")->Arg(0)->Arg(2);
BENCHMARK(BM_FilterOnOverOff)->ArgName("isa")->Arg(0)->Arg(2);

// ---- The kernel table ---------------------------------------------------
// Each kernel this processor runs, alone on one 2048-frame stretch per
// iteration (16-bit kernels at the scales of volume 255 at s_volume 0.7),
// with the one the painter chose marked. A kernel the processor cannot run
// is listed as skipped.
constexpr int32_t kTableScale = 255 * 179;

template <typename Kernel, typename Call>
void RegisterKernelRows(const char *job, std::span<const Kernel> table,
                        const Kernel *PaintKernels::*slot, Call call) {
    for (const Kernel &k : table) {
        const std::string name = std::string("BM_Kernel/") + job + "/" + k.name;
        benchmark::RegisterBenchmark(name.c_str(), [&k, slot, call](benchmark::State &state) {
            B();  // the 8-bit rows come from the started backend's table
            if (!S_MixIsaSupported(k.isa)) {
                state.SkipWithError("not run by this processor");
                return;
            }
            static std::vector<samplepair_t> pairs(kFramesPerCall, samplepair_t{1000, -1000});
            static std::vector<int16_t> samples = [] {
                std::vector<int16_t> v(kFramesPerCall);
                std::mt19937 rng(5);
                for (auto &x : v) x = static_cast<int16_t>(rng());
                return v;
            }();
            static std::vector<int16_t> device(2 * kFramesPerCall);
            for (auto _ : state) {
                call(k.fn, pairs.data(), samples.data(), device.data());
                benchmark::ClobberMemory();
            }
            state.counters["per_frame"] =
                benchmark::Counter(double(state.iterations()) * kFramesPerCall,
                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
            const bool chosen = S_ChooseKernels(S_BestMixIsa()).*slot == &k;
            state.SetLabel(chosen ? "<- chosen" : "");
        });
    }
}

// The same kernels inside the whole painter (32 channels over a chunk, the
// transfer included, the other jobs' kernels as chosen): the figure that
// decides, since the painter's channels read from separate caches.
template <typename Kernel>
void RegisterPainterRows(const char *job, std::span<const Kernel> table,
                         const Kernel *PaintKernels::*slot, bool eight_bit) {
    for (const Kernel &k : table) {
        const std::string name = std::string("BM_KernelInPainter/") + job + "/" + k.name;
        benchmark::RegisterBenchmark(name.c_str(), [&k, slot, eight_bit](benchmark::State &state) {
            Backend &b = B();
            if (!S_MixIsaSupported(k.isa)) {
                state.SkipWithError("not run by this processor");
                return;
            }
            const PaintKernels chosen = S_ChooseKernels(S_BestMixIsa());
            PaintKernels kernels = chosen;
            kernels.*slot = &k;
            S_SetKernels(kernels);
            const auto &sounds = eight_bit ? b.sfx8 : b.sfx16;
            b.Start(sounds, false);
            for (auto _ : state) {
                S_PaintChannels(painted_time + kFramesPerCall);
                b.KeepClockSmall(sounds, false);
            }
            SetPerChannelFrame(state);
            S_SetMixIsa(S_BestMixIsa());
            state.SetLabel(chosen.*slot == &k ? "<- chosen" : "");
        });
    }
}

// The processor's name, family and model, as the figures need them.
std::string ProcessorLine() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line, name = "unknown", family = "?", model = "?";
    auto value = [](const std::string &l) {
        const size_t colon = l.find(':');
        return colon == std::string::npos ? std::string() : l.substr(colon + 2);
    };
    bool have_name = false, have_family = false, have_model = false;
    while (std::getline(cpuinfo, line) && !(have_name && have_family && have_model)) {
        if (!have_name && line.rfind("model name", 0) == 0) {
            name = value(line);
            have_name = true;
        } else if (!have_family && line.rfind("cpu family", 0) == 0) {
            family = value(line);
            have_family = true;
        } else if (!have_model && line.rfind("model\t", 0) == 0) {
            model = value(line);
            have_model = true;
        }
    }
    return name + " (family " + family + ", model " + model + ")";
}

const char *IsaName(MixIsa isa) {
    switch (isa) {
        case MixIsa::C:
            return "c";
        case MixIsa::SSE2:
            return "sse2";
        case MixIsa::SSE41:
            return "sse41";
        case MixIsa::AVX2:
            return "avx2";
        default:
            return "avx512";
    }
}

// Printed in the header of every run, before the first benchmark.
const bool kContext = [] {
    benchmark::AddCustomContext("processor", ProcessorLine());
    benchmark::AddCustomContext("widest kernel set", IsaName(S_BestMixIsa()));
    const PaintKernels chosen = S_ChooseKernels(S_BestMixIsa());
    benchmark::AddCustomContext("chosen kernels",
                                std::string(chosen.mix16->name) + ", " + chosen.mix8->name + ", " +
                                    chosen.transfer16->name + ", " + chosen.lowpass->name);
    return true;
}();

const bool kKernelRows = [] {
    RegisterKernelRows("mix16", S_Mix16Kernels(), &PaintKernels::mix16,
                       [](Mix16Fn fn, samplepair_t *out, const int16_t *in, int16_t *) {
                           fn(out, in, kFramesPerCall, kTableScale, kTableScale / 3);
                       });
    RegisterKernelRows("mix8", S_Mix8Kernels(), &PaintKernels::mix8,
                       [](Mix8Fn fn, samplepair_t *out, const int16_t *in, int16_t *) {
                           fn(out, reinterpret_cast<const uint8_t *>(in), kFramesPerCall,
                              scale_table[31], scale_table[11]);
                       });
    RegisterKernelRows("transfer16", S_Transfer16Kernels(), &PaintKernels::transfer16,
                       [](Transfer16Fn fn, samplepair_t *in, const int16_t *, int16_t *out) {
                           fn(out, in, kFramesPerCall);
                       });
    RegisterKernelRows("lowpass", S_LowpassKernels(), &PaintKernels::lowpass,
                       [](LowpassFn fn, samplepair_t *buffer, const int16_t *, int16_t *) {
                           int32_t state[4] = {0, 0, 0, 0};
                           fn(state, 0.670334f, buffer, kFramesPerCall);
                       });
    RegisterPainterRows("mix16", S_Mix16Kernels(), &PaintKernels::mix16, false);
    RegisterPainterRows("mix8", S_Mix8Kernels(), &PaintKernels::mix8, true);
    return true;
}();

// ---- The memory-traffic bound -------------------------------------------
// What a chunk of the painter must move, moved with no arithmetic at the
// widest vectors the processor has: the paint buffer cleared; for each
// channel its 2048 samples of the chunk read and the paint buffer read and
// written once (each vector passed through a register the compiler cannot
// see into, so no load or store is left out); the chunk's 8 KB of device
// samples written. The painter can come near this but not below it.
#if defined(TONEWELL_MIX_X86)
__attribute__((target("avx512f"))) void MovePass512(samplepair_t *out, const uint8_t *in,
                                                    int in_bytes) {
    __m512i seen = _mm512_setzero_si512();
    for (int b = 0; b + 64 <= in_bytes; b += 64) {
        seen = _mm512_or_si512(seen, _mm512_loadu_si512(in + b));
    }
    for (int i = 0; i + 8 <= kFramesPerCall; i += 8) {
        __m512i v = _mm512_loadu_si512(out + i);
        asm volatile("" : "+v"(v));
        _mm512_storeu_si512(out + i, v);
    }
    asm volatile("" : : "v"(seen));
}
__attribute__((target("avx2"))) void MovePass256(samplepair_t *out, const uint8_t *in,
                                                 int in_bytes) {
    __m256i seen = _mm256_setzero_si256();
    for (int b = 0; b + 32 <= in_bytes; b += 32) {
        seen = _mm256_or_si256(seen, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + b)));
    }
    for (int i = 0; i + 4 <= kFramesPerCall; i += 4) {
        __m256i *p = reinterpret_cast<__m256i *>(out + i);
        __m256i v = _mm256_loadu_si256(p);
        asm volatile("" : "+x"(v));
        _mm256_storeu_si256(p, v);
    }
    asm volatile("" : : "x"(seen));
}
void MovePass128(samplepair_t *out, const uint8_t *in, int in_bytes) {
    __m128i seen = _mm_setzero_si128();
    for (int b = 0; b + 16 <= in_bytes; b += 16) {
        seen = _mm_or_si128(seen, _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + b)));
    }
    for (int i = 0; i + 2 <= kFramesPerCall; i += 2) {
        __m128i *p = reinterpret_cast<__m128i *>(out + i);
        __m128i v = _mm_loadu_si128(p);
        asm volatile("" : "+x"(v));
        _mm_storeu_si128(p, v);
    }
    asm volatile("" : : "x"(seen));
}
#endif

using MovePassFn = void (*)(samplepair_t *, const uint8_t *, int);

MovePassFn WidestMovePass() {
#if defined(TONEWELL_MIX_X86)
    if (S_MixIsaSupported(MixIsa::AVX512)) return MovePass512;
    if (S_MixIsaSupported(MixIsa::AVX2)) return MovePass256;
    return MovePass128;
#else
    return nullptr;
#endif
}

const char *MovePassWidth() {
#if defined(TONEWELL_MIX_X86)
    if (S_MixIsaSupported(MixIsa::AVX512)) return "512-bit";
    if (S_MixIsaSupported(MixIsa::AVX2)) return "256-bit";
    return "128-bit";
#else
    return "none";
#endif
}

// Where each channel of the bound reads: the same caches as the painter's
// channels, walked in whole chunks from the start again at the end.
struct MoveScene {
    std::vector<int> pos = std::vector<int>(MIX_CHANNEL_COUNT, 0);
    alignas(64) int16_t device[2 * kFramesPerCall];

    void Chunk(MovePassFn pass, const std::vector<sfx_t *> &sounds, bool eight_bit) {
        const int width = eight_bit ? 1 : 2;
        std::memset(paint_buffer.data(), 0, sizeof(samplepair_t) * kFramesPerCall);
        for (int c = 0; c < MIX_CHANNEL_COUNT; c++) {
            const samplecache_t *sc = sounds[static_cast<size_t>(c)]->cache;
            int &p = pos[static_cast<size_t>(c)];
            if (p + kFramesPerCall > sc->length) p = 0;
            pass(paint_buffer.data(), sc->data + p * width, kFramesPerCall * width);
            p += kFramesPerCall;
        }
        std::memcpy(device, paint_buffer.data(), sizeof(device));
        benchmark::ClobberMemory();
    }
};

// The painter with the chosen kernels beside the bound, alternately in one
// loop: ratio is the painter's time over the bound's. Argument: 16 or 8,
// the channels' sample width in bits.
void BM_PainterOverTrafficBound(benchmark::State &state) {
    using Clock = std::chrono::steady_clock;
    const MovePassFn pass = WidestMovePass();
    if (pass == nullptr) {
        state.SkipWithError("no vector moves on this target");
        return;
    }
    Backend &b = B();
    const bool eight_bit = state.range(0) == 8;
    const auto &sounds = eight_bit ? b.sfx8 : b.sfx16;
    const PaintKernels kernels = S_ChooseKernels(S_BestMixIsa());
    S_SetKernels(kernels);
    b.Start(sounds, false);
    static MoveScene scene;
    Clock::duration bound{}, painter{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        scene.Chunk(pass, sounds, eight_bit);
        const auto t1 = Clock::now();
        S_PaintChannels(painted_time + kFramesPerCall);
        painter += Clock::now() - t1;
        bound += t1 - t0;
        b.KeepClockSmall(sounds, false);
    }
    const double cf = double(state.iterations()) * kFramesPerCall * MIX_CHANNEL_COUNT;
    const double bound_ns = std::chrono::duration<double, std::nano>(bound).count() / cf;
    const double painter_ns = std::chrono::duration<double, std::nano>(painter).count() / cf;
    state.counters["bound_ns_per_cf"] = bound_ns;
    state.counters["painter_ns_per_cf"] = painter_ns;
    state.counters["ratio"] = painter_ns / bound_ns;
    state.SetLabel(KernelNames(kernels, eight_bit) + " over " + MovePassWidth() + " moves");
}
BENCHMARK(BM_PainterOverTrafficBound)->ArgName("bits")->Arg(16)->Arg(8);

// The transfer alone: one chunk of paint buffer into the ring.
void BM_WriteOutput(benchmark::State &state) {
    Backend &b = B();
    const PaintKernels kernels = KernelsArg(state);
    S_SetKernels(kernels);
    state.SetLabel(kernels.transfer16->name);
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
// would empty it. The loop runs on a thread of its own, as the device's does:
// the checked build stops a callback run on the engine's thread, which S_Init
// recorded as this one.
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
    std::thread([&] {
        for (auto _ : state) {
            SDL_StreamCallback(nullptr, stream, wanted, wanted);
            SDL_GetAudioStreamData(stream, sink.data(), wanted);
        }
    }).join();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * wanted);
    SDL_DestroyAudioStream(stream);
}
BENCHMARK(BM_StreamCallback)->ArgName("bytes")->Arg(4096)->Arg(65536);

#if defined(TONEWELL_MIX_X86)
// S_WriteOutput of one chunk beside a bare transfer into a buffer of its own
// (packssdw and plain 16-byte stores, what the SSE2 kernel was before the ring
// was its output), alternately in one loop; ratio is S_WriteOutput over it.
void BM_WriteOutputOverPlainTransfer(benchmark::State &state) {
    using Clock = std::chrono::steady_clock;
    Backend &b = B();
    const PaintKernels kernels = KernelsArg(state);
    S_SetKernels(kernels);
    state.SetLabel(kernels.transfer16->name);
    b.Start(b.sfx16, false);
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> v(-40000 * 256, 40000 * 256);
    for (auto &p : paint_buffer) p = {v(rng), v(rng)};
    alignas(64) static int16_t plain[2 * kFramesPerCall];
    Clock::duration tw{}, tp{};
    for (auto _ : state) {
        auto t0 = Clock::now();
        S_WriteOutput(painted_time + kFramesPerCall);
        auto t1 = Clock::now();
        tw += t1 - t0;
        painted_time += kFramesPerCall + 1;  // every start alignment in turn
        if (painted_time > (1 << 29)) painted_time = 0;
        const __m128i *in = reinterpret_cast<const __m128i *>(paint_buffer.data());
        for (int i = 0; i < kFramesPerCall; i += 4, in += 2) {
            const __m128i lo = _mm_srai_epi32(_mm_loadu_si128(in), 8);
            const __m128i hi = _mm_srai_epi32(_mm_loadu_si128(in + 1), 8);
            _mm_store_si128(reinterpret_cast<__m128i *>(plain + 2 * i), _mm_packs_epi32(lo, hi));
        }
        benchmark::ClobberMemory();
        tp += Clock::now() - t1;
    }
    const double frames = double(state.iterations()) * kFramesPerCall;
    const double w_ns = std::chrono::duration<double, std::nano>(tw).count() / frames;
    const double p_ns = std::chrono::duration<double, std::nano>(tp).count() / frames;
    state.counters["write_ns_per_frame"] = w_ns;
    state.counters["plain_ns_per_frame"] = p_ns;
    state.counters["ratio"] = w_ns / p_ns;
    S_SetMixIsa(S_BestMixIsa());
}
BENCHMARK(BM_WriteOutputOverPlainTransfer)->ArgName("isa")->Arg(1)->Arg(2);
#endif

// The callback's copy out of the ring (RingCopyOut, from a frame boundary that
// is not a word boundary) beside a memcpy of the same bytes, alternately in
// one loop; ratio is the copy over the memcpy.
void BM_RingCopyOutOverMemcpy(benchmark::State &state) {
    using Clock = std::chrono::steady_clock;
    B();
    const int bytes = static_cast<int>(state.range(0));
    if (bytes + 4 > s_output.bytes) {
        state.SkipWithError("the ring is smaller than the request");
        return;
    }
    static std::vector<uint8_t> to(65536), plain(65536);
    Clock::duration tc{}, tm{};
    for (auto _ : state) {
        auto t0 = Clock::now();
        RingCopyOut(to.data(), s_output.buffer + 4, bytes);
        benchmark::ClobberMemory();
        auto t1 = Clock::now();
        std::memcpy(plain.data(), s_output.buffer + 4, static_cast<size_t>(bytes));
        benchmark::ClobberMemory();
        tm += Clock::now() - t1;
        tc += t1 - t0;
    }
    const double calls = double(state.iterations());
    const double c_ns = std::chrono::duration<double, std::nano>(tc).count() / calls;
    const double m_ns = std::chrono::duration<double, std::nano>(tm).count() / calls;
    state.counters["copy_ns"] = c_ns;
    state.counters["memcpy_ns"] = m_ns;
    state.counters["ratio"] = c_ns / m_ns;
}
BENCHMARK(BM_RingCopyOutOverMemcpy)->ArgName("bytes")->Arg(4096)->Arg(65532);

// S_ClearOutput of the whole ring, as a disabled screen asks every frame.
void BM_ClearOutput(benchmark::State &state) {
    B();
    for (auto _ : state) {
        S_ClearOutput();
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * s_output.bytes);
}
BENCHMARK(BM_ClearOutput);

}  // namespace
