// The painter's inner loops, by kind and instruction set.
//
// Every kernel adds one channel's samples for a contiguous stretch into the
// paint buffer. The plain C versions are the reference: each vector kernel
// must give the same bits for every input, and the unit tests hold them to
// that with odd lengths. The instruction set is picked once, at run time,
// from what the processor reports, so one binary runs on any x86-64 (SSE2 is
// the x86-64 baseline; AVX2 where present).
#pragma once

#include <cstdint>

#include "state/state.h"

// 16-bit mono cache into stereo pairs:
//   out[i].left  += (in[i] x lscale) >> 8
//   out[i].right += (in[i] x rscale) >> 8
// The product is exact (as if formed in 64 bits), the shift arithmetic and
// the sum wraps in 32 bits.
using Mix16Fn = void (*)(samplepair_t *out, const int16_t *in, int count, int32_t lscale,
                         int32_t rscale);

// 8-bit cache through two scale_table rows: out[i] += row[in[i]].
using Mix8Fn = void (*)(samplepair_t *out, const uint8_t *in, int count, const int32_t *lrow,
                        const int32_t *rrow);

// Paint buffer to interleaved 16-bit device samples: (v >> 8) clamped.
using Transfer16Fn = void (*)(int16_t *out, const samplepair_t *in, int count);

enum class MixIsa { C, SSE2, AVX2 };

void S_Mix16_C(samplepair_t *out, const int16_t *in, int count, int32_t lscale, int32_t rscale);
void S_Mix8_C(samplepair_t *out, const uint8_t *in, int count, const int32_t *lrow,
              const int32_t *rrow);
void S_Transfer16_C(int16_t *out, const samplepair_t *in, int count);

#if defined(__x86_64__)
#define TONEWELL_MIX_X86 1
void S_Mix16_SSE2(samplepair_t *out, const int16_t *in, int count, int32_t lscale, int32_t rscale);
void S_Mix16_AVX2(samplepair_t *out, const int16_t *in, int count, int32_t lscale, int32_t rscale);
void S_Transfer16_SSE2(int16_t *out, const samplepair_t *in, int count);
#endif

// The best set this processor runs, and whether it runs a given one.
MixIsa S_BestMixIsa();
bool S_MixIsaSupported(MixIsa isa);

// The set the painter and the transfer use. Starts at S_BestMixIsa(); tests
// and benchmarks switch to MixIsa::C to run the plain reference. Asking for
// a set the processor lacks keeps the current one.
MixIsa S_ActiveMixIsa();
void S_SetMixIsa(MixIsa isa);

Mix16Fn S_Mix16Kernel(MixIsa isa);
Transfer16Fn S_Transfer16Kernel(MixIsa isa);
