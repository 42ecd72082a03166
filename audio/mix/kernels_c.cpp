// Plain reference kernels: one sample at a time, nothing clever. The vector
// kernels are checked against these, and they are what a processor without
// a vector set (or a start that asks for the reference) runs.
//
// Built with -ffp-contract=off (audio/CMakeLists.txt): each filter stage's
// product and sum must round separately, and a fused multiply-add would give
// other integers on cores that have one.
#include "mix/kernels.h"
#include "mix/transfer.h"
#include "output/ring.h"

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

namespace {

uint32_t Frame(const samplepair_t &p) {
    return static_cast<uint16_t>(MixToSample(p.left)) |
           static_cast<uint32_t>(static_cast<uint16_t>(MixToSample(p.right))) << 16;
}

}  // namespace

void S_Transfer16_C(int16_t *out, const samplepair_t *in, int count) {
    uint8_t *to = reinterpret_cast<uint8_t *>(out);
    int i = 0;
    if (count > 0 && RingHeadBytes(to, sizeof(RingWord)) != 0) {
        RingStoreFrame(to, Frame(in[0]));
        i = 1;
    }
    for (; i + 2 <= count; i += 2)
        RingStoreWord(to + 4 * i, Frame(in[i]) | static_cast<RingWord>(Frame(in[i + 1])) << 32);
    if (i < count) RingStoreFrame(to + 4 * i, Frame(in[i]));
}

namespace {

// One one-pole stage, y <- x + a (y - x), in integer state.
inline int32_t Stage(int32_t y, int32_t x, float a) {
    const float scaled = static_cast<float>(WrapSub(y, x)) * a;
    const float sum = scaled + static_cast<float>(x);
    return FilterTrunc(sum);
}

}  // namespace

// The recurrence is serial per side; the state stays in registers.
void S_Lowpass_C(int32_t *state, float coeff, samplepair_t *buffer, int count) {
    int32_t s1l = state[0], s1r = state[1], s2l = state[2], s2r = state[3];
    for (int i = 0; i < count; i++) {
        s1l = Stage(s1l, buffer[i].left, coeff);
        s2l = Stage(s2l, s1l, coeff);
        buffer[i].left = s2l;
        s1r = Stage(s1r, buffer[i].right, coeff);
        s2r = Stage(s2r, s1r, coeff);
        buffer[i].right = s2r;
    }
    state[0] = s1l;
    state[1] = s1r;
    state[2] = s2l;
    state[3] = s2r;
}
