// The volume table and the underwater filter coefficient that the device
// start-up prepares.
#include <cmath>

#include "mix/lowpass.h"
#include "mix/paint.h"
#include "support/backend_fixture.h"

TEST_F(BackendTest, ScaleTableHoldsSignedBytesTimesTheRowScale) {
    s_volume = engine.SetCvar("s_volume", "0.5");
    S_BuildScaleTable();
    EXPECT_EQ(s_volume->modified, 0);
    EXPECT_TRUE(engine.cvar_sets.empty());
    EXPECT_EQ(scale_table[0][1], 0);
    EXPECT_EQ(scale_table[1][1], 1024);  // 1 x 8 x 256 x 0.5
    // Row 31 scales by 31 x 8 x 256 x 0.5 = 31744. The column is the sample byte's bit pattern, so
    // 128 stands for -128 and 255 for -1.
    EXPECT_EQ(scale_table[31][127], 127 * 31744);
    EXPECT_EQ(scale_table[31][128], -128 * 31744);
    EXPECT_EQ(scale_table[31][255], -31744);
}

TEST_F(BackendTest, ScaleTablePullsTheVolumeIntoRange) {
    struct Case {
        const char *set;
        const char *expected_set;  // nullptr: no correction
        int row1;
    } cases[] = {{"3", "2", 4096},
                 {"-1", "0", 0},
                 {"2", nullptr, 4096},
                 {"0", nullptr, 0},
                 {"nan", "0", 0},
                 // Text that is no number has the value the engine made of it (0).
                 {"abc", nullptr, 0}};
    for (const Case &c : cases) {
        engine.cvar_sets.clear();
        s_volume = engine.SetCvar("s_volume", c.set);
        // Emptied again after the set-up, so the checks below see only what S_BuildScaleTable
        // sets.
        engine.cvar_sets.clear();
        S_BuildScaleTable();
        if (c.expected_set) {
            // Fatal on a mismatch, because the next lines read element 0.
            ASSERT_EQ(engine.cvar_sets.size(), 1u) << c.set;
            EXPECT_EQ(engine.cvar_sets[0].first, "s_volume");
            EXPECT_EQ(engine.cvar_sets[0].second, c.expected_set);
        } else {
            EXPECT_TRUE(engine.cvar_sets.empty()) << c.set;
        }
        EXPECT_EQ(s_volume->modified, 0);
        // The corrected volume must count in the same call: "3" gives 1 x 8 x 256 x 2 = 4096, not
        // 6144.
        EXPECT_EQ(scale_table[1][1], c.row1) << c.set;
    }
}

TEST(LowpassSetup, MatchesTheReferenceCoefficients) {
    struct Case {
        float gain;
        int rate;
        // At 0 a filter stage, (y - x) * coeff + x, gives back its input.
        float coeff;
    } cases[] = {{0.25f, 44100, 0.670334f},  {0.5f, 44100, 0.504595f}, {0.01f, 44100, 0.932321f},
                 {0.001f, 44100, 0.932321f},  // below 0.01 behaves as 0.01
                 {0.25f, 22050, 0.478117f},  {0.9999f, 44100, 0.0f},   {1.0f, 44100, 0.0f},
                 {5.0f, 44100, 0.0f}};
    for (const Case &c : cases) {
        lowpass_t filter{};
        // Starts at 1 so that the last check proves the set-up clears it; S_ApplyLowpass then
        // begins from zero state.
        filter.initialized = 1;
        S_SetupLowpass(&filter, c.gain, c.rate);
        EXPECT_NEAR(filter.coeff, c.coeff, 2e-6) << c.gain << " at " << c.rate;
        // The gain is kept as passed, even where the coefficient treats it as limited, as for
        // 0.001.
        EXPECT_EQ(filter.gain, c.gain);
        EXPECT_EQ(filter.initialized, 0);
    }
}
