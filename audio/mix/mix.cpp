// The kernel tables, the processor check, the start-up measurement and the
// choice of the kernels the painter runs.
#include "mix/mix.h"

#include <array>

#if defined(TONEWELL_MIX_X86)
#include <x86intrin.h>
#endif

namespace {

constexpr Mix16Kernel kMix16Kernels[] = {
    {"mix16_c", MixIsa::C, S_Mix16_C},
#if defined(TONEWELL_MIX_X86)
    {"mix16_sse2_split", MixIsa::SSE2, S_Mix16_SSE2},
    {"mix16_sse41_mul32", MixIsa::SSE41, S_Mix16_Mul32_SSE41},
    {"mix16_avx2_split", MixIsa::AVX2, S_Mix16_AVX2},
    {"mix16_avx2_mul32", MixIsa::AVX2, S_Mix16_Mul32_AVX2},
#endif
};

constexpr Mix8Kernel kMix8Kernels[] = {
    {"mix8_c_table", MixIsa::C, S_Mix8_C},
#if defined(TONEWELL_MIX_X86)
    {"mix8_sse41_mul32", MixIsa::SSE41, S_Mix8_SSE41},
    {"mix8_avx2_mul32", MixIsa::AVX2, S_Mix8_AVX2},
#endif
};

constexpr Transfer16Kernel kTransfer16Kernels[] = {
    {"transfer16_c", MixIsa::C, S_Transfer16_C},
#if defined(TONEWELL_MIX_X86)
    {"transfer16_sse2", MixIsa::SSE2, S_Transfer16_SSE2},
#endif
};

constexpr LowpassKernel kLowpassKernels[] = {
    {"lowpass_c", MixIsa::C, S_Lowpass_C},
#if defined(TONEWELL_MIX_X86)
    {"lowpass_sse2_2lane", MixIsa::SSE2, S_Lowpass_SSE2},
    {"lowpass_sse2_segmented", MixIsa::SSE2, S_Lowpass_SSE2_Segmented},
#endif
};

// ---- The start-up measurement -------------------------------------------
// The mixes run as the painter runs them: whole chunks into one paint
// buffer, each call reading another channel's samples; the transfer and the
// filter, which matter less, run over a quarter chunk. The rounds of all
// kernels of a job are interleaved, so that a burst of other load hits them
// alike, and a kernel's cost is its best round. Every other round runs them
// backwards: in one fixed order, the kernel after another of the same width
// came out cheaper than it is, and two kernels 8% apart in the painter swapped
// places in half the starts. The first rounds are not counted: a core may run
// its first wide instructions slowly while it powers up the wide units. About
// a millisecond in all, once per process, at the first S_ActiveKernels
// (S_Init's, before the device runs).
//
// Timed by the time-stamp counter: only kernels of one job are compared, so
// its unit does not matter, and it resolves a round of a fast kernel on
// every system, where some system clocks tick at 100 ns. Without vector
// kernels there is nothing to choose and nothing is measured.
#if defined(TONEWELL_MIX_X86)
constexpr int kFrames = PAINT_BUFFER_SIZE;
constexpr int kShortFrames = kFrames / 4;
constexpr int kChannels = 4;
constexpr int kWarmUpRounds = 3;
constexpr int kRounds = 9;
// Scales a loud channel has at s_volume 1 and 0.7: inside the range where
// the 32-bit multiply is exact, where the painter spends its time.
constexpr int32_t kLeftScale = 255 * 256;
constexpr int32_t kRightScale = 141 * 179;

struct Workload {
    std::array<samplepair_t, kFrames> pairs;
    std::array<int16_t, kChannels * kFrames> samples;
    std::array<uint8_t, kChannels * kFrames> bytes;
    std::array<int16_t, 2 * kShortFrames> device;
    std::array<int32_t, SCALE_TABLE_COLUMNS> lrow;
    std::array<int32_t, SCALE_TABLE_COLUMNS> rrow;
};

Workload &MeasureWorkload() {
    static Workload w = [] {
        Workload out{};
        uint32_t seed = 12345;
        for (size_t i = 0; i < out.samples.size(); i++) {
            seed = seed * 1664525u + 1013904223u;
            out.samples[i] = static_cast<int16_t>(seed >> 16);
            out.bytes[i] = static_cast<uint8_t>(seed >> 8);
            if (i < out.pairs.size()) {
                out.pairs[i] = {static_cast<int32_t>(seed >> 6) - (1 << 25),
                                static_cast<int32_t>(seed >> 7) - (1 << 24)};
            }
        }
        for (int j = 0; j < SCALE_TABLE_COLUMNS; j++) {
            const int32_t s = static_cast<int8_t>(static_cast<uint8_t>(j));
            out.lrow[static_cast<size_t>(j)] = s * 63488;  // row 31 at s_volume 1
            out.rrow[static_cast<size_t>(j)] = s * 30720;  // row 15
        }
        return out;
    }();
    return w;
}

// One round of a kernel; returns the frames it handled.
int Run(Mix16Fn fn, Workload &w) {
    for (int c = 0; c < kChannels; c++) {
        fn(w.pairs.data(), w.samples.data() + c * kFrames, kFrames, kLeftScale, kRightScale);
    }
    return kChannels * kFrames;
}
int Run(Mix8Fn fn, Workload &w) {
    for (int c = 0; c < kChannels; c++) {
        fn(w.pairs.data(), w.bytes.data() + c * kFrames, kFrames, w.lrow.data(), w.rrow.data());
    }
    return kChannels * kFrames;
}
int Run(Transfer16Fn fn, Workload &w) {
    fn(w.device.data(), w.pairs.data(), kShortFrames);
    return kShortFrames;
}
int Run(LowpassFn fn, Workload &w) {
    int32_t state[4] = {0, 0, 0, 0};
    fn(state, 0.670334f, w.pairs.data(), kShortFrames);
    return kShortFrames;
}
#endif

// Counter ticks per frame of each kernel of a table, 0 where it cannot run.
template <typename Fn, size_t N>
std::array<double, N> Measure(const MixKernel<Fn> (&table)[N]) {
    std::array<double, N> best{};
#if defined(TONEWELL_MIX_X86)
    Workload &w = MeasureWorkload();
    for (int round = 0; round < kWarmUpRounds + kRounds; round++) {
        for (size_t i = 0; i < N; i++) {
            // Every other round backwards: no kernel always follows the same one.
            const size_t k = round % 2 == 0 ? i : N - 1 - i;
            if (!S_MixIsaSupported(table[k].isa)) continue;
            const uint64_t t0 = __rdtsc();
            const int frames = Run(table[k].fn, w);
            const double ticks = static_cast<double>(__rdtsc() - t0) / frames;
            if (round < kWarmUpRounds) continue;
            // Never 0, so that a measured kernel always tells from one that cannot run.
            const double cost = ticks > 0.0 ? ticks : 1e-9;
            if (best[k] == 0.0 || cost < best[k]) best[k] = cost;
        }
    }
#else
    (void)table;
#endif
    return best;
}

template <typename Fn, size_t N>
double CostOf(const MixKernel<Fn> &kernel, const MixKernel<Fn> (&table)[N]) {
    static const std::array<double, N> costs = Measure(table);
    for (size_t k = 0; k < N; k++) {
        if (&table[k] == &kernel) return costs[k];
    }
    return 0.0;
}

// The reference when nothing else may run, else the cheapest that may (the
// reference too competes); a tie keeps the earlier, narrower kernel.
template <typename Fn, size_t N>
const MixKernel<Fn> *Cheapest(const MixKernel<Fn> (&table)[N], MixIsa widest) {
    const MixKernel<Fn> *chosen = &table[0];
    if (widest == MixIsa::C) return chosen;
    for (const MixKernel<Fn> &k : table) {
        if (k.isa > widest || !S_MixIsaSupported(k.isa)) continue;
        if (S_MeasuredCost(k) < S_MeasuredCost(*chosen)) chosen = &k;
    }
    return chosen;
}

// The painter's kernels. Written by S_SetKernels (tests, benchmarks) and by
// the first S_ActiveKernels; read by the painter, the transfer and the
// filter. Engine thread only.
bool kernels_chosen = false;
PaintKernels active_kernels{};

}  // namespace

std::span<const Mix16Kernel> S_Mix16Kernels() {
    return kMix16Kernels;
}
std::span<const Mix8Kernel> S_Mix8Kernels() {
    return kMix8Kernels;
}
std::span<const Transfer16Kernel> S_Transfer16Kernels() {
    return kTransfer16Kernels;
}
std::span<const LowpassKernel> S_LowpassKernels() {
    return kLowpassKernels;
}

MixIsa S_BestMixIsa() {
#if defined(TONEWELL_MIX_X86)
    __builtin_cpu_init();
    // libgcc's check includes the operating system's saving of the wide
    // registers, not only the instruction bits.
    if (__builtin_cpu_supports("avx2")) return MixIsa::AVX2;
    if (__builtin_cpu_supports("sse4.1")) return MixIsa::SSE41;
    return MixIsa::SSE2;
#else
    return MixIsa::C;
#endif
}

bool S_MixIsaSupported(MixIsa isa) {
    return isa <= S_BestMixIsa();
}

double S_MeasuredCost(const Mix16Kernel &kernel) {
    return CostOf(kernel, kMix16Kernels);
}
double S_MeasuredCost(const Mix8Kernel &kernel) {
    return CostOf(kernel, kMix8Kernels);
}
double S_MeasuredCost(const Transfer16Kernel &kernel) {
    return CostOf(kernel, kTransfer16Kernels);
}
double S_MeasuredCost(const LowpassKernel &kernel) {
    return CostOf(kernel, kLowpassKernels);
}

PaintKernels S_ChooseKernels(MixIsa widest) {
    return PaintKernels{Cheapest(kMix16Kernels, widest), Cheapest(kMix8Kernels, widest),
                        Cheapest(kTransfer16Kernels, widest), Cheapest(kLowpassKernels, widest)};
}

const PaintKernels &S_ActiveKernels() {
    if (!kernels_chosen) {
        active_kernels = S_ChooseKernels(S_BestMixIsa());
        kernels_chosen = true;
    }
    return active_kernels;
}

void S_SetKernels(const PaintKernels &kernels) {
    active_kernels = kernels;
    kernels_chosen = true;
}

void S_SetMixIsa(MixIsa isa) {
    if (!S_MixIsaSupported(isa)) return;
    S_SetKernels(S_ChooseKernels(isa));
}
