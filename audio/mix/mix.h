// The painter's inner loops, by job and instruction set, and the choice of
// the ones the painter, the transfer and the underwater filter run.
//
// Called on the engine's thread only, from inside the frame update (the
// painter, the transfer, the filter) and by tests and benchmarks. Owns no
// buffers: each kernel works on the stretch its caller hands it.
//
// Every kernel of a job gives the same bits as that job's plain C reference
// for every input; the unit tests hold them to that with odd lengths and
// edge scales. A kernel is run only where the processor reports its
// instruction set, so one binary runs on any x86-64 (SSE2 is the baseline).
// Among the kernels the processor runs, the fastest of each job is chosen by
// a short measurement, once per process (S_Init asks first, before the
// device runs): which kernel is fastest depends on the core (on some,
// 256-bit operations are split in two and AVX2 loses to SSE), not only on
// what it supports.
#pragma once

#include <cstdint>
#include <span>

#include "state/state.h"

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

// Paint buffer to interleaved 16-bit device samples: (v >> 8) clamped.
using Transfer16Fn = void (*)(int16_t *out, const samplepair_t *in, int count);

// The underwater filter's recurrence over count pairs in place; state holds
// stage1 left, stage1 right, stage2 left, stage2 right and is carried on.
using LowpassFn = void (*)(int32_t *state, float coeff, samplepair_t *buffer, int count);

// In order of width; a kernel needs its set and every one before it.
enum class MixIsa { C, SSE2, SSE41, AVX2 };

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

// Every kernel this build carries for a job, the plain C reference first.
std::span<const Mix16Kernel> S_Mix16Kernels();
std::span<const Mix8Kernel> S_Mix8Kernels();
std::span<const Transfer16Kernel> S_Transfer16Kernels();
std::span<const LowpassKernel> S_LowpassKernels();

// One kernel for each job.
struct PaintKernels {
    const Mix16Kernel *mix16;
    const Mix8Kernel *mix8;
    const Transfer16Kernel *transfer16;
    const LowpassKernel *lowpass;
};

// The widest set this processor runs, and whether it runs a given one.
MixIsa S_BestMixIsa();
bool S_MixIsaSupported(MixIsa isa);

// What a kernel cost in the start-up measurement, in time-stamp-counter
// ticks per frame (measured once, on first use; comparable only within one
// job); 0 for a kernel the processor cannot run, and on a build without
// vector kernels, where nothing is measured.
double S_MeasuredCost(const Mix16Kernel &kernel);
double S_MeasuredCost(const Mix8Kernel &kernel);
double S_MeasuredCost(const Transfer16Kernel &kernel);
double S_MeasuredCost(const LowpassKernel &kernel);

// For each job the kernel of least measured cost among those the processor
// runs with sets up to `widest`. MixIsa::C gives the plain references.
PaintKernels S_ChooseKernels(MixIsa widest);

// The kernels the painter, the transfer and the filter use. On first use,
// S_ChooseKernels(S_BestMixIsa()). Tests and benchmarks set other ones;
// S_SetMixIsa(isa) is S_SetKernels(S_ChooseKernels(isa)), and asking for a
// set the processor lacks keeps the current kernels.
const PaintKernels &S_ActiveKernels();
void S_SetKernels(const PaintKernels &kernels);
void S_SetMixIsa(MixIsa isa);

// The kernels themselves. The *_Mul32 ones form the product in 32 bits,
// which is exact while |scale| < 65536 (32768 x 65535 < 2^31: every volume
// up to 255 at s_volume up to 1); past that they hand the call to the split
// form of their set, which is exact for |scale| below 2^23, and that in turn
// to the reference.
// S_Lowpass_SSE2_Segmented runs four stretches of the filter side by side,
// the later three from guessed starts that it checks (mix/lowpass.cpp).
void S_Mix16_C(samplepair_t *out, const int16_t *in, int count, int32_t lscale, int32_t rscale);
void S_Mix8_C(samplepair_t *out, const uint8_t *in, int count, const int32_t *lrow,
              const int32_t *rrow);
void S_Transfer16_C(int16_t *out, const samplepair_t *in, int count);
void S_Lowpass_C(int32_t *state, float coeff, samplepair_t *buffer, int count);

#if defined(__x86_64__)
#define TONEWELL_MIX_X86 1
void S_Mix16_SSE2(samplepair_t *out, const int16_t *in, int count, int32_t lscale, int32_t rscale);
void S_Mix16_Mul32_SSE41(samplepair_t *out, const int16_t *in, int count, int32_t lscale,
                         int32_t rscale);
void S_Mix16_AVX2(samplepair_t *out, const int16_t *in, int count, int32_t lscale, int32_t rscale);
void S_Mix16_Mul32_AVX2(samplepair_t *out, const int16_t *in, int count, int32_t lscale,
                        int32_t rscale);
void S_Mix8_SSE41(samplepair_t *out, const uint8_t *in, int count, const int32_t *lrow,
                  const int32_t *rrow);
void S_Mix8_AVX2(samplepair_t *out, const uint8_t *in, int count, const int32_t *lrow,
                 const int32_t *rrow);
void S_Transfer16_SSE2(int16_t *out, const samplepair_t *in, int count);
void S_Lowpass_SSE2(int32_t *state, float coeff, samplepair_t *buffer, int count);
void S_Lowpass_SSE2_Segmented(int32_t *state, float coeff, samplepair_t *buffer, int count);
#endif
