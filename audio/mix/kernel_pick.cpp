// The start-up measurement that picks the painter's kernels, and the kernel
// set a start may force.
//
// For each job (16-bit mix, 8-bit mix, transfer, underwater filter) this
// times every kernel the processor runs, up to the widest set allowed, on
// work shaped like the painter's, and the painter then runs the cheapest.
// It measures rather than follows a fixed ladder (the widest set, its
// newest kernel) because which kernel wins depends on the core, not only on
// what the core supports: the 16-bit mix's 32-bit multiply beats the split
// form on some cores and loses to it on others, at one width and not at
// another; where a core splits 256-bit operations in two, AVX2 can lose to
// SSE; and two close kernels can even trade places on one core with where
// the linker puts them, inside the shared library one way and in a static
// link the other. So the order is taken where the code will run, from the
// code as it lies in this process, once per process, in S_Init before the
// device opens. The figures, with the cores, builds and dates they came
// from, are in bench/README.md.
//
// The mixes run as the painter runs them: whole chunks into one paint
// buffer, each call reading another channel's samples; the transfer and the
// filter, which matter less, run over a quarter chunk. The rounds of all
// kernels of a job are interleaved, so that a burst of other load hits them
// alike, and a kernel's cost is its best round. Every other round runs them
// backwards: in one fixed order, the kernel after another of the same width
// came out cheaper than it is, and two kernels close in the painter swapped
// places from one start to the next. The first rounds are not counted: a
// core may run its first wide instructions slowly while it powers up the
// wide units.
//
// Timed by the time-stamp counter: only kernels of one job are compared, so
// its unit does not matter, and it resolves a round of a fast kernel on
// every system, where some system clocks tick at 100 ns. Without vector
// kernels there is nothing to choose and nothing is measured.
#include "mix/kernel_pick.h"

#include <array>
#include <cctype>

#if defined(TONEWELL_MIX_X86)
#include <x86intrin.h>
#endif

namespace {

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

// What each kernel of a job cost, in time-stamp-counter ticks per frame; 0
// for one not measured. One record per job: each job's kernels have a
// function type of their own.
template <typename Fn>
struct JobCosts {
    MixIsa measured_up_to = MixIsa::C;  // C: nothing measured yet
    std::array<double, kMaxKernelsPerJob> ticks{};
};

// Times the kernels of a table the processor runs with sets up to widest.
template <typename Fn>
void Measure(std::span<const MixKernel<Fn>> table, MixIsa widest, JobCosts<Fn> &costs) {
    costs.ticks = {};
#if defined(TONEWELL_MIX_X86)
    Workload &w = MeasureWorkload();
    const size_t n = table.size();
    for (int round = 0; round < kWarmUpRounds + kRounds; round++) {
        for (size_t i = 0; i < n; i++) {
            // Every other round backwards: no kernel always follows the same one.
            const size_t k = round % 2 == 0 ? i : n - 1 - i;
            if (table[k].isa > widest || !S_MixIsaSupported(table[k].isa)) continue;
            const uint64_t t0 = __rdtsc();
            const int frames = Run(table[k].fn, w);
            const double ticks = static_cast<double>(__rdtsc() - t0) / frames;
            if (round < kWarmUpRounds) continue;
            // Never 0, so that a measured kernel always tells from one that was not.
            const double cost = ticks > 0.0 ? ticks : 1e-9;
            if (costs.ticks[k] == 0.0 || cost < costs.ticks[k]) costs.ticks[k] = cost;
        }
    }
#else
    (void)table;
#endif
    costs.measured_up_to = widest;
}

// The costs of a table's kernels up to widest, measured on the first ask
// and again only when a wider set is asked for than before: a start that
// forces a narrow set never runs the kernels above it.
template <typename Fn>
const std::array<double, kMaxKernelsPerJob> &MeasuredCosts(std::span<const MixKernel<Fn>> table,
                                                           MixIsa widest) {
    static JobCosts<Fn> costs;
    if (widest > costs.measured_up_to) Measure(table, widest, costs);
    return costs.ticks;
}

// The reference when nothing else may run, else the cheapest that may (the
// reference too competes); a tie keeps the earlier, narrower kernel.
template <typename Fn>
const MixKernel<Fn> *Cheapest(std::span<const MixKernel<Fn>> table, MixIsa widest) {
    size_t chosen = 0;
    if (widest == MixIsa::C) return &table[chosen];
    const auto &ticks = MeasuredCosts(table, widest);
    for (size_t k = 1; k < table.size(); k++) {
        if (table[k].isa > widest || !S_MixIsaSupported(table[k].isa)) continue;
        if (ticks[k] < ticks[chosen]) chosen = k;
    }
    return &table[chosen];
}

struct NamedSet {
    const char *name;
    MixIsa isa;
};
constexpr NamedSet kNamedSets[] = {
    {"c", MixIsa::C},       {"sse2", MixIsa::SSE2},     {"sse41", MixIsa::SSE41},
    {"avx2", MixIsa::AVX2}, {"avx512", MixIsa::AVX512},
};

bool SameLetters(const char *a, const char *b) {
    for (; *a != '\0' && *b != '\0'; a++, b++) {
        if (std::tolower(static_cast<unsigned char>(*a)) != *b) return false;
    }
    return *a == *b;
}

// The widest set a start may use for a TONEWELL_KERNELS value.
MixIsa AllowedSet(const char *request) {
    const MixIsa best = S_BestMixIsa();
    if (request == nullptr || request[0] == '\0' || SameLetters(request, "auto")) return best;
    for (const NamedSet &set : kNamedSets) {
        if (!SameLetters(request, set.name)) continue;
        if (S_MixIsaSupported(set.isa)) return set.isa;
        s_import.Com_Printf(
            "TONEWELL_KERNELS=%s: this processor does not run that set; using auto\n", request);
        return best;
    }
    s_import.Com_Printf(
        "TONEWELL_KERNELS=%s is not a kernel set (c, sse2, sse41, avx2, avx512, auto); "
        "using auto\n",
        request);
    return best;
}

// The painter's kernels. Written by S_StartKernels, S_SetKernels (tests,
// benchmarks) and the first S_ActiveKernels where neither ran; read by the
// painter, the transfer and the filter. Engine thread only.
bool kernels_chosen = false;
PaintKernels active_kernels{};

}  // namespace

PaintKernels S_ChooseKernels(MixIsa widest) {
    return PaintKernels{Cheapest(S_Mix16Kernels(), widest), Cheapest(S_Mix8Kernels(), widest),
                        Cheapest(S_Transfer16Kernels(), widest),
                        Cheapest(S_LowpassKernels(), widest)};
}

void S_StartKernels(const char *request) {
    S_SetKernels(S_ChooseKernels(AllowedSet(request)));
    s_import.Com_DevPrintf("Mixing kernels: %s, %s, %s, %s\n", active_kernels.mix16->name,
                           active_kernels.mix8->name, active_kernels.transfer16->name,
                           active_kernels.lowpass->name);
}

const PaintKernels &S_ActiveKernels() {
    if (!kernels_chosen) S_SetKernels(S_ChooseKernels(S_BestMixIsa()));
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
