// The inner loops of the mixing path, by job and instruction set: their
// signatures, the tables of the kernels this build carries, and the
// processor check.
//
// Called on the engine's thread only, from inside the frame update (the
// painter, the transfer, the filter), by the kernel choice (mix/kernel_pick.h)
// and by tests and benchmarks. Owns no buffers: each kernel works on the
// stretch its caller hands it.
//
// Every kernel of a job gives the same bits as that job's plain C reference
// for every input; the unit tests hold them to that with odd lengths and
// edge scales. A kernel is run only where the processor reports its
// instruction set, so one binary runs on any x86-64 (SSE2 is the baseline).
//
// One file per instruction set holds that set's kernels of every job:
// kernels_c.cpp (the references), kernels_sse2.cpp, kernels_sse41.cpp,
// kernels_avx2.cpp, kernels_avx512.cpp (AVX-512 F and BW, named AVX512). A
// kernel is named S_<job>_<form>_<set>, the references S_<job>_C; its table
// name is that name in lower case without the S_ ("mix16_split_sse2" for
// S_Mix16_Split_SSE2), so a developer line or a benchmark label leads
// straight to the code. The x86 sets are built where the build defines
// TONEWELL_MIX_X86 (audio/CMakeLists.txt: x86-64 targets).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "state/state.h"

#if defined(TONEWELL_MIX_X86) && !defined(__x86_64__)
#error "TONEWELL_MIX_X86 is set for x86-64 targets only (audio/CMakeLists.txt)"
#endif

// 16-bit mono cache into stereo pairs:
//   out[i].left  += (in[i] x lscale) >> 8
//   out[i].right += (in[i] x rscale) >> 8
// The product is exact (as if formed in 64 bits), the shift arithmetic and
// the sum wraps in 32 bits.
using Mix16Fn = void (*)(samplepair_t *out, const int16_t *in, int count, int32_t lscale,
                         int32_t rscale);

// 8-bit cache through two scale_table rows: out[i] += row[in[i]]. The vector
// kernels rely on the rows being those S_BuildScaleTable builds, where
// row[j] is (j as int8) x row[1].
using Mix8Fn = void (*)(samplepair_t *out, const uint8_t *in, int count, const int32_t *lrow,
                        const int32_t *rrow);

// Paint buffer to interleaved 16-bit device samples: (v >> 8) clamped. out
// starts on a frame (4 bytes) and is usually the ring itself, which the
// device may be reading: every sample is stored through the ring's relaxed
// atomic accessors (output/ring.h), in 8-byte words from the first word
// boundary on and a frame at a time at either end.
using Transfer16Fn = void (*)(int16_t *out, const samplepair_t *in, int count);

// The underwater filter's recurrence over count pairs in place; state holds
// stage1 left, stage1 right, stage2 left, stage2 right and is carried on.
using LowpassFn = void (*)(int32_t *state, float coeff, samplepair_t *buffer, int count);

// In order of width; a kernel needs its set and every one before it.
enum class MixIsa { C, SSE2, SSE41, AVX2, AVX512 };

template <typename Fn>
struct MixKernel {
    const char *name;
    MixIsa isa;
    Fn fn;
};
using Mix16Kernel = MixKernel<Mix16Fn>;
using Mix8Kernel = MixKernel<Mix8Fn>;
using Transfer16Kernel = MixKernel<Transfer16Fn>;
using LowpassKernel = MixKernel<LowpassFn>;

// No job carries more kernels than this.
constexpr size_t kMaxKernelsPerJob = 8;

// Every kernel this build carries for a job, the plain C reference first.
std::span<const Mix16Kernel> S_Mix16Kernels();
std::span<const Mix8Kernel> S_Mix8Kernels();
std::span<const Transfer16Kernel> S_Transfer16Kernels();
std::span<const LowpassKernel> S_LowpassKernels();

// The widest set this processor runs, and whether it runs a given one.
MixIsa S_BestMixIsa();
bool S_MixIsaSupported(MixIsa isa);

// The kernels themselves. The *_Mul32 ones form the product in 32 bits,
// which is exact while |scale| < 65536 (32768 x 65535 < 2^31: every volume
// up to 255 at s_volume up to 1); past that they hand the call to the split
// form of their set, which is exact for |scale| below 2^23, and that in turn
// to the reference. S_Lowpass_Segmented_SSE2 runs four stretches of the
// filter side by side, the later three from guessed starts that it checks.

// kernels_c.cpp
void S_Mix16_C(samplepair_t *out, const int16_t *in, int count, int32_t lscale, int32_t rscale);
void S_Mix8_C(samplepair_t *out, const uint8_t *in, int count, const int32_t *lrow,
              const int32_t *rrow);
void S_Transfer16_C(int16_t *out, const samplepair_t *in, int count);
void S_Lowpass_C(int32_t *state, float coeff, samplepair_t *buffer, int count);

#if defined(TONEWELL_MIX_X86)
// kernels_sse2.cpp
void S_Mix16_Split_SSE2(samplepair_t *out, const int16_t *in, int count, int32_t lscale,
                        int32_t rscale);
void S_Transfer16_SSE2(int16_t *out, const samplepair_t *in, int count);
void S_Lowpass_TwoLane_SSE2(int32_t *state, float coeff, samplepair_t *buffer, int count);
void S_Lowpass_Segmented_SSE2(int32_t *state, float coeff, samplepair_t *buffer, int count);
// kernels_sse41.cpp
void S_Mix16_Mul32_SSE41(samplepair_t *out, const int16_t *in, int count, int32_t lscale,
                         int32_t rscale);
void S_Mix8_Mul32_SSE41(samplepair_t *out, const uint8_t *in, int count, const int32_t *lrow,
                        const int32_t *rrow);
// kernels_avx2.cpp
void S_Mix16_Split_AVX2(samplepair_t *out, const int16_t *in, int count, int32_t lscale,
                        int32_t rscale);
void S_Mix16_Mul32_AVX2(samplepair_t *out, const int16_t *in, int count, int32_t lscale,
                        int32_t rscale);
void S_Mix8_Mul32_AVX2(samplepair_t *out, const uint8_t *in, int count, const int32_t *lrow,
                       const int32_t *rrow);
// kernels_avx512.cpp
void S_Mix16_Split_AVX512(samplepair_t *out, const int16_t *in, int count, int32_t lscale,
                          int32_t rscale);
void S_Mix16_Mul32_AVX512(samplepair_t *out, const int16_t *in, int count, int32_t lscale,
                          int32_t rscale);
void S_Mix8_Mul32_AVX512(samplepair_t *out, const uint8_t *in, int count, const int32_t *lrow,
                         const int32_t *rrow);
void S_Transfer16_AVX512(int16_t *out, const samplepair_t *in, int count);
#endif
