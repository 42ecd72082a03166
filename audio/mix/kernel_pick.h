// The choice of the kernels (mix/kernels.h) the painter, the transfer and
// the underwater filter run: for each job the cheapest in a short start-up
// measurement among the kernels the processor runs, up to the widest
// instruction set allowed, which TONEWELL_KERNELS may narrow.
//
// Called on the engine's thread only: S_StartKernels by S_Init before the
// device opens, S_ActiveKernels by the painter, the transfer and the filter,
// the rest by tests and benchmarks. Owns the active kernel set.
#pragma once

#include "mix/kernels.h"

// One kernel for each job.
struct PaintKernels {
    const Mix16Kernel *mix16;
    const Mix8Kernel *mix8;
    const Transfer16Kernel *transfer16;
    const LowpassKernel *lowpass;
};

// For each job the kernel of least measured cost among those the processor
// runs with sets up to `widest`. MixIsa::C gives the plain references and
// measures nothing; a kernel above `widest` is never run, not even timed.
PaintKernels S_ChooseKernels(MixIsa widest);

// Chooses and sets the kernels for a start. request is the value of
// TONEWELL_KERNELS, null when it is unset: "c", "sse2", "sse41", "avx2" or "avx512"
// (in any case) allows sets up to that one; null, "" and "auto" every set
// the processor runs. Any other value, or a set the processor lacks, prints
// one line and counts as "auto". Names the chosen kernels in a developer
// line.
void S_StartKernels(const char *request);

// The kernels the painter, the transfer and the filter use: the last
// S_StartKernels' or S_SetKernels'; where neither ran, on first use
// S_ChooseKernels(S_BestMixIsa()). S_SetMixIsa(isa) is
// S_SetKernels(S_ChooseKernels(isa)), and asking for a set the processor
// lacks keeps the current kernels.
const PaintKernels &S_ActiveKernels();
void S_SetKernels(const PaintKernels &kernels);
void S_SetMixIsa(MixIsa isa);
