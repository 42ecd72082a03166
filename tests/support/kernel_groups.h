// The mix kernels the kernel tests run, in groups: the backend's tables up
// to AVX2, its AVX-512 kernels (run only where the processor has the set),
// and the AVX-512 kernels built over SIMDe (tests/CMakeLists.txt), which
// run on any x86-64.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "mix/kernels.h"

#if defined(TONEWELL_TEST_AVX512_EMULATED)
namespace avx512_emulated {
void S_Mix16_Split_AVX512(samplepair_t *out, const int16_t *in, int count, int32_t lscale,
                          int32_t rscale);
void S_Mix16_Mul32_AVX512(samplepair_t *out, const int16_t *in, int count, int32_t lscale,
                          int32_t rscale);
void S_Mix8_Mul32_AVX512(samplepair_t *out, const uint8_t *in, int count, const int32_t *lrow,
                         const int32_t *rrow);
void S_Transfer16_AVX512(int16_t *out, const samplepair_t *in, int count);
}  // namespace avx512_emulated

// SIMDe is built for the x86-64 baseline here, so SSE2 is all they need.
inline constexpr Mix16Kernel kEmulatedMix16Kernels[] = {
    {"mix16_split_avx512_emulated", MixIsa::SSE2, avx512_emulated::S_Mix16_Split_AVX512},
    {"mix16_mul32_avx512_emulated", MixIsa::SSE2, avx512_emulated::S_Mix16_Mul32_AVX512},
};
inline constexpr Mix8Kernel kEmulatedMix8Kernels[] = {
    {"mix8_mul32_avx512_emulated", MixIsa::SSE2, avx512_emulated::S_Mix8_Mul32_AVX512},
};
inline constexpr Transfer16Kernel kEmulatedTransfer16Kernels[] = {
    {"transfer16_avx512_emulated", MixIsa::SSE2, avx512_emulated::S_Transfer16_AVX512},
};
#endif

enum class KernelGroup { UpToAvx2, Avx512, Avx512Emulated };

inline std::vector<KernelGroup> KernelGroups() {
    std::vector<KernelGroup> groups = {KernelGroup::UpToAvx2, KernelGroup::Avx512};
#if defined(TONEWELL_TEST_AVX512_EMULATED)
    groups.push_back(KernelGroup::Avx512Emulated);
#endif
    return groups;
}

inline const char *KernelGroupLabel(KernelGroup group) {
    switch (group) {
        case KernelGroup::UpToAvx2:
            return "UpToAvx2";
        case KernelGroup::Avx512:
            return "Avx512";
        default:
            return "Avx512Emulated";
    }
}
inline std::string KernelGroupName(const testing::TestParamInfo<KernelGroup> &info) {
    return KernelGroupLabel(info.param);
}
inline void PrintTo(KernelGroup group, std::ostream *os) {
    *os << KernelGroupLabel(group);
}

// Where the group's set is missing, the test says so and is skipped.
inline bool KernelGroupRuns(KernelGroup group) {
    return group != KernelGroup::Avx512 || S_MixIsaSupported(MixIsa::AVX512);
}
#define SKIP_WITHOUT_KERNEL_GROUP(group) \
    if (!KernelGroupRuns(group)) GTEST_SKIP() << "no AVX-512 on this processor"

// The group's vector kernels of one job, the reference left out.
template <typename Kernel>
std::vector<const Kernel *> GroupKernels(KernelGroup group, std::span<const Kernel> table,
                                         std::span<const Kernel> emulated) {
    std::vector<const Kernel *> out;
    if (group == KernelGroup::Avx512Emulated) {
        for (const Kernel &k : emulated) out.push_back(&k);
        return out;
    }
    for (const Kernel &k : table) {
        if (k.isa == MixIsa::C || !S_MixIsaSupported(k.isa)) continue;
        if ((k.isa == MixIsa::AVX512) != (group == KernelGroup::Avx512)) continue;
        out.push_back(&k);
    }
    return out;
}

inline std::vector<const Mix16Kernel *> GroupMix16Kernels(KernelGroup group) {
#if defined(TONEWELL_TEST_AVX512_EMULATED)
    return GroupKernels<Mix16Kernel>(group, S_Mix16Kernels(), kEmulatedMix16Kernels);
#else
    return GroupKernels<Mix16Kernel>(group, S_Mix16Kernels(), {});
#endif
}
inline std::vector<const Mix8Kernel *> GroupMix8Kernels(KernelGroup group) {
#if defined(TONEWELL_TEST_AVX512_EMULATED)
    return GroupKernels<Mix8Kernel>(group, S_Mix8Kernels(), kEmulatedMix8Kernels);
#else
    return GroupKernels<Mix8Kernel>(group, S_Mix8Kernels(), {});
#endif
}
inline std::vector<const Transfer16Kernel *> GroupTransfer16Kernels(KernelGroup group) {
#if defined(TONEWELL_TEST_AVX512_EMULATED)
    return GroupKernels<Transfer16Kernel>(group, S_Transfer16Kernels(), kEmulatedTransfer16Kernels);
#else
    return GroupKernels<Transfer16Kernel>(group, S_Transfer16Kernels(), {});
#endif
}
inline std::vector<const LowpassKernel *> GroupLowpassKernels(KernelGroup group) {
    return GroupKernels<LowpassKernel>(group, S_LowpassKernels(), {});
}
