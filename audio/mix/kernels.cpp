// The tables of the kernels this build carries, and the processor check.
#include "mix/kernels.h"

namespace {

// Each table pairs a kernel with the set it needs; the choice in kernel_pick.cpp walks a table by
// index and skips rows S_MixIsaSupported refuses. Row 0 must stay the C reference, which is
// returned untimed when only C is allowed, and narrower sets come first because a tie keeps the
// earlier row.
constexpr Mix16Kernel kMix16Kernels[] = {
    {"mix16_c", MixIsa::C, S_Mix16_C},
#if defined(TONEWELL_MIX_X86)
    {"mix16_split_sse2", MixIsa::SSE2, S_Mix16_Split_SSE2},
    {"mix16_mul32_sse41", MixIsa::SSE41, S_Mix16_Mul32_SSE41},
    {"mix16_split_avx2", MixIsa::AVX2, S_Mix16_Split_AVX2},
    {"mix16_mul32_avx2", MixIsa::AVX2, S_Mix16_Mul32_AVX2},
    {"mix16_split_avx512", MixIsa::AVX512, S_Mix16_Split_AVX512},
    {"mix16_mul32_avx512", MixIsa::AVX512, S_Mix16_Mul32_AVX512},
#endif
};

constexpr Mix8Kernel kMix8Kernels[] = {
    {"mix8_c", MixIsa::C, S_Mix8_C},
#if defined(TONEWELL_MIX_X86)
    {"mix8_mul32_sse41", MixIsa::SSE41, S_Mix8_Mul32_SSE41},
    {"mix8_mul32_avx2", MixIsa::AVX2, S_Mix8_Mul32_AVX2},
    {"mix8_mul32_avx512", MixIsa::AVX512, S_Mix8_Mul32_AVX512},
#endif
};

constexpr Transfer16Kernel kTransfer16Kernels[] = {
    {"transfer16_c", MixIsa::C, S_Transfer16_C},
#if defined(TONEWELL_MIX_X86)
    {"transfer16_sse2", MixIsa::SSE2, S_Transfer16_SSE2},
    {"transfer16_avx512", MixIsa::AVX512, S_Transfer16_AVX512},
#endif
};

// Both vector forms need only SSE2, so timing alone decides between them, even where AVX-512 is
// allowed.
constexpr LowpassKernel kLowpassKernels[] = {
    {"lowpass_c", MixIsa::C, S_Lowpass_C},
#if defined(TONEWELL_MIX_X86)
    {"lowpass_twolane_sse2", MixIsa::SSE2, S_Lowpass_TwoLane_SSE2},
    {"lowpass_segmented_sse2", MixIsa::SSE2, S_Lowpass_Segmented_SSE2},
#endif
};

// Measured costs sit in an array of kMaxKernelsPerJob entries indexed by table row, so a longer
// table would write past its end.
static_assert(std::size(kMix16Kernels) <= kMaxKernelsPerJob &&
              std::size(kMix8Kernels) <= kMaxKernelsPerJob &&
              std::size(kTransfer16Kernels) <= kMaxKernelsPerJob &&
              std::size(kLowpassKernels) <= kMaxKernelsPerJob);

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

// Tests run widest first, as the first hit is returned; a processor with AVX-512 F but not BW
// falls through to AVX2.
MixIsa S_BestMixIsa() {
#if defined(TONEWELL_MIX_X86)
    __builtin_cpu_init();
    // libgcc's check (and compiler-rt's) includes the operating system's
    // saving of the wide registers, not only the instruction bits: AVX-512
    // counts only where the system saves the mask and the 512-bit state.
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")) {
        return MixIsa::AVX512;
    }
    if (__builtin_cpu_supports("avx2")) return MixIsa::AVX2;
    if (__builtin_cpu_supports("sse4.1")) return MixIsa::SSE41;
    return MixIsa::SSE2;
#else
    return MixIsa::C;
#endif
}

// Relies on MixIsa's declaration order: with AVX2 (3) as best, SSE41 (2) passes and AVX512 (4)
// does not.
bool S_MixIsaSupported(MixIsa isa) {
    return isa <= S_BestMixIsa();
}
