// Run-time choice of the mixing kernels.
#include "mix/mix.h"

namespace {

bool chosen = false;
MixIsa active = MixIsa::C;

}  // namespace

MixIsa S_BestMixIsa() {
#if defined(TONEWELL_MIX_X86)
    __builtin_cpu_init();
    // libgcc's check includes the operating system's saving of the wide
    // registers, not only the instruction bits.
    if (__builtin_cpu_supports("avx2")) return MixIsa::AVX2;
    return MixIsa::SSE2;
#else
    return MixIsa::C;
#endif
}

bool S_MixIsaSupported(MixIsa isa) {
    switch (isa) {
        case MixIsa::C:
            return true;
#if defined(TONEWELL_MIX_X86)
        case MixIsa::SSE2:
            return true;
        case MixIsa::AVX2:
            return S_BestMixIsa() == MixIsa::AVX2;
#endif
        default:
            return false;
    }
}

MixIsa S_ActiveMixIsa() {
    if (!chosen) {
        active = S_BestMixIsa();
        chosen = true;
    }
    return active;
}

void S_SetMixIsa(MixIsa isa) {
    if (!S_MixIsaSupported(isa)) return;
    active = isa;
    chosen = true;
}

Mix16Fn S_Mix16Kernel(MixIsa isa) {
    switch (isa) {
#if defined(TONEWELL_MIX_X86)
        case MixIsa::AVX2:
            return S_Mix16_AVX2;
        case MixIsa::SSE2:
            return S_Mix16_SSE2;
#endif
        default:
            return S_Mix16_C;
    }
}

Transfer16Fn S_Transfer16Kernel(MixIsa isa) {
    switch (isa) {
#if defined(TONEWELL_MIX_X86)
        case MixIsa::AVX2:
        case MixIsa::SSE2:
            return S_Transfer16_SSE2;
#endif
        default:
            return S_Transfer16_C;
    }
}
