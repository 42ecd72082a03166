// Plain reference kernels: one sample at a time, nothing clever. The vector
// kernels are checked against these, and they are what a processor without
// a vector set (or a test asking for the reference) runs.
#include "mix/mix.h"
#include "mix/transfer.h"

void S_Mix16_C(samplepair_t *out, const int16_t *in, int count, int32_t lscale, int32_t rscale) {
    for (int i = 0; i < count; i++) {
        const int64_t s = in[i];
        out[i].left = WrapAdd(out[i].left, static_cast<int32_t>((s * lscale) >> 8));
        out[i].right = WrapAdd(out[i].right, static_cast<int32_t>((s * rscale) >> 8));
    }
}

void S_Mix8_C(samplepair_t *out, const uint8_t *in, int count, const int32_t *lrow,
              const int32_t *rrow) {
    for (int i = 0; i < count; i++) {
        const uint8_t b = in[i];
        out[i].left = WrapAdd(out[i].left, lrow[b]);
        out[i].right = WrapAdd(out[i].right, rrow[b]);
    }
}

void S_Transfer16_C(int16_t *out, const samplepair_t *in, int count) {
    for (int i = 0; i < count; i++) {
        out[2 * i] = MixToSample(in[i].left);
        out[2 * i + 1] = MixToSample(in[i].right);
    }
}
