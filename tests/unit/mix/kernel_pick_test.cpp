#include "mix/kernel_pick.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "lifecycle/lifecycle.h"
#include "support/backend_fixture.h"

namespace {

std::string Named(const PaintKernels &k) {
    return std::string("Mixing kernels: ") + k.mix16->name + ", " + k.mix8->name + ", " +
           k.transfer16->name + ", " + k.lowpass->name + "\n";
}

// TONEWELL_KERNELS as S_Init reads it: a named set caps the choice and the
// developer line names what runs; a value that names no set, or one this
// processor lacks, says so in one line and chooses as auto does.
TEST_F(BackendTest, KernelSetFromTheEnvironment) {
    const bool has_avx2 = S_MixIsaSupported(MixIsa::AVX2);
    const bool has_avx512 = S_MixIsaSupported(MixIsa::AVX512);
    const std::string unknown =
        "TONEWELL_KERNELS=sse3 is not a kernel set (c, sse2, sse41, avx2, avx512, auto); using "
        "auto\n";
    const std::string lacking =
        "TONEWELL_KERNELS=avx2: this processor does not run that set; using auto\n";
    const std::string lacking512 =
        "TONEWELL_KERNELS=AVX512: this processor does not run that set; using auto\n";
    struct Case {
        const char *value;  // null: unset
        MixIsa widest;
        std::vector<std::string> printed;  // besides S_Init's own lines
    };
    const Case cases[] = {
        {"c", MixIsa::C, {}},
        {"C", MixIsa::C, {}},
        {"sse3", S_BestMixIsa(), {unknown}},
        {"avx2", S_BestMixIsa() < MixIsa::AVX2 ? S_BestMixIsa() : MixIsa::AVX2,
         has_avx2 ? std::vector<std::string>{} : std::vector{lacking}},
        {"AVX512", S_BestMixIsa(),
         has_avx512 ? std::vector<std::string>{} : std::vector{lacking512}},
        {nullptr, S_BestMixIsa(), {}},
    };
    std::vector<std::string> plain_start;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value) {
            setenv("TONEWELL_KERNELS", c.value, 1);
        } else {
            unsetenv("TONEWELL_KERNELS");
        }
        engine.ClearConsole();
        ASSERT_TRUE(StartBackend());
        unsetenv("TONEWELL_KERNELS");

        const PaintKernels want = S_ChooseKernels(c.widest);
        const PaintKernels &got = S_ActiveKernels();
        EXPECT_EQ(got.mix16, want.mix16);
        EXPECT_EQ(got.mix8, want.mix8);
        EXPECT_EQ(got.transfer16, want.transfer16);
        EXPECT_EQ(got.lowpass, want.lowpass);
        if (c.widest == MixIsa::C) {
            EXPECT_EQ(Named(got), "Mixing kernels: mix16_c, mix8_c, transfer16_c, lowpass_c\n");
        }
        EXPECT_EQ(engine.DevPrinted(), std::vector<std::string>{Named(got)});
        // The first case prints nothing of its own: a plain start's lines.
        if (&c == cases) plain_start = engine.Printed();
        std::vector<std::string> want_printed = plain_start;
        want_printed.insert(want_printed.begin() + 1, c.printed.begin(), c.printed.end());
        EXPECT_EQ(engine.Printed(), want_printed);
        S_Shutdown();
    }
}

// A table name is the kernel's own name in lower case: the job, a form
// where the set has more than one kernel of the job, then the set the table
// says it needs. A name that puts the set elsewhere, or names another set
// than the kernel needs, sends a reader of the developer line to the wrong
// code.
template <typename Kernel>
void ExpectNamedAfterTheirKernels(const char *job, std::span<const Kernel> table) {
    const char *sets[] = {"c", "sse2", "sse41", "avx2", "avx512"};
    std::vector<std::string> seen;
    for (const Kernel &k : table) {
        const std::string name = k.name;
        const std::string prefix = std::string(job) + "_";
        const std::string suffix = std::string("_") + sets[static_cast<int>(k.isa)];
        SCOPED_TRACE(name);
        ASSERT_GE(name.size(), prefix.size() + suffix.size() - 1);
        EXPECT_EQ(name.substr(0, prefix.size()), prefix);
        EXPECT_EQ(name.substr(name.size() - suffix.size()), suffix);
        const std::string middle =
            name.substr(prefix.size() - 1, name.size() - prefix.size() - suffix.size() + 1);
        for (const char *set : sets) EXPECT_NE(middle, std::string("_") + set);
        for (char ch : name) EXPECT_TRUE(std::islower(ch) || std::isdigit(ch) || ch == '_');
        for (const std::string &other : seen) EXPECT_NE(other, name);
        seen.push_back(name);
    }
}

TEST(KernelTables, NamesFollowTheKernels) {
    ExpectNamedAfterTheirKernels("mix16", S_Mix16Kernels());
    ExpectNamedAfterTheirKernels("mix8", S_Mix8Kernels());
    ExpectNamedAfterTheirKernels("transfer16", S_Transfer16Kernels());
    ExpectNamedAfterTheirKernels("lowpass", S_LowpassKernels());
}

}  // namespace
