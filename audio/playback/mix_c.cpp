// Plain reference kernels: one sample at a time, nothing clever. The vector
// kernels are checked against these, and they are what a processor without
// a vector set (or a test asking for the reference) runs.
#include "mix.h"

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
        int32_t l = in[i].left >> 8;
        int32_t r = in[i].right >> 8;
        out[2 * i] = static_cast<int16_t>(l < -32768 ? -32768 : (l > 32767 ? 32767 : l));
        out[2 * i + 1] = static_cast<int16_t>(r < -32768 ? -32768 : (r > 32767 ? 32767 : r));
    }
}
