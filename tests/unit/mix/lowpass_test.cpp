#include "mix/lowpass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "mix/kernel_pick.h"

namespace {

// The filter written out again from its definition: per side two one-pole
// stages y <- trunc(float(y - x) * a + float(x)), starting from zero state.
std::vector<samplepair_t> Reference(const std::vector<samplepair_t> &in, float a) {
    std::vector<samplepair_t> out = in;
    int32_t y1[2] = {0, 0}, y2[2] = {0, 0};
    for (samplepair_t &p : out) {
        int32_t *side[2] = {&p.left, &p.right};
        for (int c = 0; c < 2; c++) {
            const int32_t x = *side[c];
            volatile float m1 = static_cast<float>(y1[c] - x) * a;
            y1[c] = static_cast<int32_t>(std::trunc(m1 + static_cast<float>(x)));
            volatile float m2 = static_cast<float>(y2[c] - y1[c]) * a;
            y2[c] = static_cast<int32_t>(std::trunc(m2 + static_cast<float>(y1[c])));
            *side[c] = y2[c];
        }
    }
    return out;
}

std::vector<samplepair_t> RandomMix(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> v(-32768 * 256 * 4, 32767 * 256 * 4);
    std::vector<samplepair_t> out(static_cast<size_t>(n));
    for (auto &p : out) p = {v(rng), v(rng)};
    return out;
}

void ExpectSame(const std::vector<samplepair_t> &got, const std::vector<samplepair_t> &want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); i++) {
        ASSERT_EQ(got[i].left, want[i].left) << i;
        ASSERT_EQ(got[i].right, want[i].right) << i;
    }
}

TEST(Lowpass, MatchesTheDefinitionAndCarriesStateAcrossCalls) {
    for (int rate : {44100, 22050}) {
        for (float gain : {0.25f, 0.5f, 0.01f}) {
            SCOPED_TRACE(testing::Message() << rate << " " << gain);
            lowpass_t f{};
            S_SetupLowpass(&f, gain, rate);
            f.stage1_left = 12345;  // stale state must not leak into the first sample
            const auto in = RandomMix(1023, static_cast<unsigned>(rate));
            const auto want = Reference(in, f.coeff);

            auto whole = in;
            S_ApplyLowpass(&f, static_cast<int>(whole.size()), whole.data());
            ExpectSame(whole, want);
            EXPECT_EQ(f.initialized, 1);
            EXPECT_EQ(f.stage2_left, want.back().left);
            EXPECT_EQ(f.stage2_right, want.back().right);

            // Split into pieces, the state carries from one to the next.
            lowpass_t g{};
            S_SetupLowpass(&g, gain, rate);
            auto split = in;
            S_ApplyLowpass(&g, 100, split.data());
            S_ApplyLowpass(&g, 0, split.data() + 100);
            S_ApplyLowpass(&g, 923, split.data() + 100);
            ExpectSame(split, want);
        }
    }
}

// Inputs of the kinds a kernel may treat apart: a wide random mix; a quiet,
// slowly moving one, where two runs of the filter started apart can stay
// one apart for good; a constant; and silence.
std::vector<samplepair_t> Signal(int kind, int n) {
    if (kind == 0) return RandomMix(n, 11);
    std::vector<samplepair_t> out(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) {
        const auto slow = static_cast<int32_t>(200.0 * std::sin(i * 0.001));
        out[static_cast<size_t>(i)] = kind == 1   ? samplepair_t{slow, 3 - slow}
                                      : kind == 2 ? samplepair_t{12345, -999}
                                                  : samplepair_t{0, 0};
    }
    return out;
}

// Every kernel of the filter, called directly in pieces of one, two, an odd
// length and more than a chunk (the state carried from piece to piece), and
// through the painter's entry with the kernel made active, against the
// definition, at gains whose coefficients forget a start fast and slowly.
TEST(Lowpass, EveryKernelMatchesTheDefinition) {
    const int pieces[] = {1, 2, 1023, 2500};
    for (const LowpassKernel &kernel : S_LowpassKernels()) {
        if (!S_MixIsaSupported(kernel.isa)) continue;
        for (float gain : {0.25f, 0.01f, 0.9f}) {
            for (int kind = 0; kind < 4; kind++) {
                SCOPED_TRACE(testing::Message() << kernel.name << " " << gain << " " << kind);
                lowpass_t f{};
                S_SetupLowpass(&f, gain, 44100);
                const auto in = Signal(kind, 1 + 2 + 1023 + 2500);
                const auto want = Reference(in, f.coeff);

                auto direct = in;
                int32_t state[4] = {0, 0, 0, 0};
                int at = 0;
                for (int piece : pieces) {
                    kernel.fn(state, f.coeff, direct.data() + at, piece);
                    at += piece;
                }
                ExpectSame(direct, want);
                EXPECT_EQ(state[2], want.back().left);
                EXPECT_EQ(state[3], want.back().right);

                PaintKernels kernels = S_ChooseKernels(MixIsa::C);
                kernels.lowpass = &kernel;
                S_SetKernels(kernels);
                auto entry = in;
                S_ApplyLowpass(&f, 1023, entry.data());
                S_ApplyLowpass(&f, static_cast<int>(entry.size()) - 1023, entry.data() + 1023);
                ExpectSame(entry, want);
            }
        }
    }
}

// Against the plain C reference where the values leave the int range now
// and then, over stretches long enough for every kernel's fast path, from a
// state of its own, and with coefficients no set-up gives.
TEST(Lowpass, EveryKernelMatchesThePlainLoopOnWideValuesAndAnyCoefficient) {
    std::vector<samplepair_t> in = RandomMix(2048, 5);
    for (size_t i = 0; i < in.size(); i += 97) in[i] = {INT32_MAX, INT32_MIN};
    for (size_t i = 40; i < in.size(); i += 131) in[i].right = INT32_MAX - 3;
    for (float coeff : {0.670334f, 0.0f, -0.5f, 0.99f, 1.5f}) {
        std::vector<samplepair_t> want = in;
        int32_t want_state[4] = {-77, 5, 1 << 30, -(1 << 29)};
        S_Lowpass_C(want_state, coeff, want.data(), static_cast<int>(want.size()));
        for (const LowpassKernel &kernel : S_LowpassKernels()) {
            if (!S_MixIsaSupported(kernel.isa)) continue;
            SCOPED_TRACE(testing::Message() << kernel.name << " " << coeff);
            std::vector<samplepair_t> got = in;
            int32_t state[4] = {-77, 5, 1 << 30, -(1 << 29)};
            kernel.fn(state, coeff, got.data(), static_cast<int>(got.size()));
            ExpectSame(got, want);
            for (int k = 0; k < 4; k++) EXPECT_EQ(state[k], want_state[k]) << k;
        }
    }
}

// A sum at or beyond 2^31 has no int; it becomes INT32_MIN on every kernel,
// as the x86 conversion gives it.
TEST(Lowpass, OutOfRangeSumsBecomeInt32Min) {
    for (const LowpassKernel &kernel : S_LowpassKernels()) {
        if (!S_MixIsaSupported(kernel.isa)) continue;
        SCOPED_TRACE(kernel.name);
        // Coefficient 0: each stage is float(x), and float(INT32_MAX) is 2^31.
        std::vector<samplepair_t> buffer = {{INT32_MAX, -5}, {7, INT32_MAX}, {INT32_MIN, 2}};
        int32_t state[4] = {0, 0, 0, 0};
        kernel.fn(state, 0.0f, buffer.data(), 3);
        ExpectSame(buffer, {{INT32_MIN, -5}, {7, INT32_MIN}, {INT32_MIN, 2}});
        // A product that leaves the range: (INT32_MIN - 1000) wraps to
        // 2147482648, which x 1.5 plus 1000 is far past 2^31.
        std::vector<samplepair_t> wide = {{1000, -1000}};
        int32_t wide_state[4] = {INT32_MIN, 0, 0, 0};
        kernel.fn(wide_state, 1.5f, wide.data(), 1);
        EXPECT_EQ(wide_state[0], INT32_MIN);
        EXPECT_EQ(wide_state[0], FilterTrunc(2147482648.0f * 1.5f + 1000.0f));
    }
}

TEST(Lowpass, EmptyCountLeavesEvenTheStaleMarkAlone) {
    lowpass_t f{};
    S_SetupLowpass(&f, 0.25f, 44100);
    f.stage1_left = 7;
    samplepair_t p{1000, 1000};
    S_ApplyLowpass(&f, 0, &p);
    S_ApplyLowpass(&f, -5, &p);
    EXPECT_EQ(f.initialized, 0);
    EXPECT_EQ(f.stage1_left, 7);
    EXPECT_EQ(p.left, 1000);
}

TEST(Lowpass, FullGainIsTransparent) {
    for (float gain : {1.0f, 0.9999f, 5.0f}) {
        lowpass_t f{};
        S_SetupLowpass(&f, gain, 44100);
        EXPECT_EQ(f.coeff, 0.0f);
        EXPECT_EQ(f.gain, gain);
        std::vector<samplepair_t> in = {{0, 0}, {1000, -1000}, {-123456, 65432}, {5, -5}};
        auto out = in;
        S_ApplyLowpass(&f, 4, out.data());
        ExpectSame(out, in);
    }
}

}  // namespace
