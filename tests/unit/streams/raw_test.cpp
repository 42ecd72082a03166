// The raw sample stream: conversion paths, re-anchoring and the bounds of
// what one block may write.
#include "streams/raw.h"

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "support/backend_fixture.h"
#include "support/wav_writer.h"

namespace {

std::vector<uint8_t> Stereo16(int frames) {
    std::vector<int16_t> v;
    for (int i = 0; i < frames; i++) {
        v.push_back(static_cast<int16_t>(i));
        v.push_back(static_cast<int16_t>(-i));
    }
    return wav::Pcm16(v);
}

std::vector<uint8_t> Mono16(int frames) {
    std::vector<int16_t> v;
    for (int i = 0; i < frames; i++) v.push_back(static_cast<int16_t>(3 * i + 1));
    return wav::Pcm16(v);
}

constexpr samplepair_t kAnyPair{INT32_MIN, INT32_MIN};

struct RawCase {
    const char *name;
    const char *khz;  // s_khz for the output rate
    int rate, width, channels;
    std::vector<uint8_t> data;
    int frames;  // as passed; may lie about data
    float volume;
    int count;                                // output samples expected
    std::function<samplepair_t(int)> expect;  // pair written for output i
    std::string dev_message;                  // "" when none
};

const RawCase kRawCases[] = {
    {"EqualRates", "44", 44100, 2, 2, Stereo16(1000), 1000, 1.0f, 1000,
     [](int i) {
         return samplepair_t{i * 256, -i * 256};
     },
     ""},
    {"Mono22kTo44k", "44", 22050, 2, 1, Mono16(1000), 1000, 1.0f, 2000,
     [](int i) {
         return samplepair_t{(3 * (i / 2) + 1) * 256, (3 * (i / 2) + 1) * 256};
     },
     ""},
    {"Stereo44kTo22k", "22", 44100, 2, 2, Stereo16(1000), 1000, 1.0f, 500,
     [](int i) {
         return samplepair_t{2 * i * 256, -2 * i * 256};
     },
     ""},
    {"EightBitStereoPair",
     "44",
     44100,
     1,
     2,
     {255, 0},
     1,
     1.0f,
     1,
     [](int) {
         return samplepair_t{127 * 65536, -128 * 65536};
     },
     ""},
    {"EightBitMono",
     "44",
     44100,
     1,
     1,
     {0, 128, 200},
     3,
     1.0f,
     3,
     [](int i) {
         const int v[] = {-128 * 65536, 0, 72 * 65536};
         return samplepair_t{v[i], v[i]};
     },
     ""},
    {"VolumeHalf", "44", 44100, 2, 1, wav::Pcm16({1000}), 1, 0.5f, 1,
     [](int) {
         return samplepair_t{1000 * 128, 1000 * 128};
     },
     ""},
    {"VolumeZeroStillAdvances", "44", 44100, 2, 2, Stereo16(100), 100, 0.0f, 100,
     [](int) {
         return samplepair_t{0, 0};
     },
     ""},
    {"SixChannels", "44", 44100, 2, 6, Stereo16(300), 100, 1.0f, 0, nullptr,
     "SDL_RawSamples: unsupported audio format (16 bits, 6 channels)!\n"},
    {"ThreeByteWidth", "44", 44100, 3, 1, Stereo16(100), 100, 1.0f, 0, nullptr,
     "SDL_RawSamples: unsupported audio format (24 bits, 1 channels)!\n"},
    {"ZeroFrames", "44", 44100, 2, 2, Stereo16(1), 0, 1.0f, 0, nullptr, ""},
    {"NegativeFrames", "44", 44100, 2, 2, Stereo16(1), -5, 1.0f, 0, nullptr, ""},
    {"MostNegativeFrames", "44", 44100, 2, 2, Stereo16(1), INT_MIN, 1.0f, 0, nullptr, ""},
    // Bounds: nothing divides by a rate of 0; a rate far below the output's
    // stops at one ring's worth, read from the block's own frames; a frame
    // count beyond the data the engine meant is capped the same way.
    {"RateZero", "44", 0, 2, 2, Stereo16(10), 10, 1.0f, 0, nullptr, ""},
    {"RateTenCapsAtRing", "44", 10, 2, 1, Mono16(3), 3, 1.0f, RAW_RING_SIZE,
     // Frame 1 begins near output 4410, where single-precision stepping
     // may land either side.
     [](int i) {
         if (i > 4400 && i < 4420) return kAnyPair;
         const int v = (i < 4410 ? 1 : 4) * 256;
         return samplepair_t{v, v};
     },
     ""},
    {"HugeFrameCount", "44", 44100, 2, 2, Stereo16(RAW_RING_SIZE), INT_MAX, 1.0f, RAW_RING_SIZE,
     [](int i) {
         return samplepair_t{i * 256, -i * 256};
     },
     ""},
    {"RateAsUnsigned", "44", -1, 2, 1, Mono16(300000), 300000, 1.0f, 3, nullptr, ""},
    {"InfiniteVolumeSaturates", "44", 44100, 2, 1, wav::Pcm16({1, -1}), 2,
     std::numeric_limits<float>::infinity(), 2,
     [](int i) {
         return i == 0 ? samplepair_t{INT32_MAX, INT32_MAX} : samplepair_t{-INT32_MAX, -INT32_MAX};
     },
     ""},
    {"NanVolumeIsSilent", "44", 44100, 2, 1, wav::Pcm16({1000}), 1,
     std::numeric_limits<float>::quiet_NaN(), 1,
     [](int) {
         return samplepair_t{0, 0};
     },
     ""},
};

void PrintTo(const RawCase &c, std::ostream *os) {
    *os << c.name;
}

class RawStreamTest : public BackendTest, public ::testing::WithParamInterface<RawCase> {};

TEST_P(RawStreamTest, ConvertsOneBlock) {
    const RawCase &c = GetParam();
    engine.SetCvar("s_khz", c.khz);
    ASSERT_TRUE(StartBackend());
    // Sentinels show which entries the block wrote.
    for (auto &pair : raw_ring) pair = {0x5a5a5a5a, 0x5a5a5a5a};
    painted_time = 100;
    raw_end = 0;
    engine.ClearConsole();

    api.S_QueueRawSamples(c.frames, c.rate, c.width, c.channels, c.data.data(), c.volume);

    EXPECT_EQ(raw_end, 100 + c.count);
    if (c.expect) {
        for (int i = 0; i < c.count; i++) {
            const samplepair_t want = c.expect(i);
            if (want.left == kAnyPair.left && want.right == kAnyPair.right) continue;
            const samplepair_t got = raw_ring[(100 + i) & RAW_RING_MASK];
            ASSERT_EQ(got.left, want.left) << "output " << i;
            ASSERT_EQ(got.right, want.right) << "output " << i;
        }
    }
    const int untouched = c.count < RAW_RING_SIZE ? (100 + c.count) & RAW_RING_MASK : -1;
    if (untouched >= 0) {
        EXPECT_EQ(raw_ring[untouched].left, 0x5a5a5a5a) << "wrote past the block";
    }
    if (c.dev_message.empty()) {
        EXPECT_TRUE(engine.DevPrinted().empty());
    } else {
        EXPECT_EQ(engine.DevPrinted(), std::vector<std::string>{c.dev_message});
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RawStreamTest, ::testing::ValuesIn(kRawCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A stream that fell behind the mixer resumes at the mixing position; one
// that is ahead continues where it ended.
TEST_F(BackendTest, RawStreamAnchorsToPaintedTime) {
    ASSERT_TRUE(StartBackend());
    const auto data = Stereo16(10);
    painted_time = 5000;
    api.S_StopAll();
    EXPECT_EQ(raw_end, 0);
    api.S_QueueRawSamples(10, 44100, 2, 2, data.data(), 1.0f);
    EXPECT_EQ(raw_end, 5010);
    EXPECT_EQ(raw_ring[5000].left, 0);
    EXPECT_EQ(raw_ring[5001].left, 256);
    api.S_QueueRawSamples(10, 44100, 2, 2, data.data(), 1.0f);
    EXPECT_EQ(raw_end, 5020);
    EXPECT_EQ(raw_ring[5011].right, -256);
    // A block of nothing still raises a stream that fell behind.
    painted_time = 6000;
    api.S_QueueRawSamples(0, 44100, 2, 2, data.data(), 1.0f);
    EXPECT_EQ(raw_end, 6000);
}

TEST_F(BackendTest, RawStreamIgnoredWhileNotStarted) {
    const auto data = Stereo16(10);
    api.S_QueueRawSamples(10, 44100, 2, 2, data.data(), 1.0f);
    EXPECT_EQ(raw_end, 0);
    EXPECT_TRUE(engine.DevPrinted().empty());
    ASSERT_TRUE(StartBackend());
    api.S_Shutdown();
    engine.ClearConsole();  // the start's own diagnostics are not the stream's
    api.S_QueueRawSamples(10, 44100, 2, 2, data.data(), 1.0f);
    EXPECT_EQ(raw_end, 0);
    EXPECT_TRUE(engine.DevPrinted().empty());
}

// The player sizes its blocks with these; they must agree with what the
// conversion writes.
TEST_F(BackendTest, RawFramesThatFitMatchTheConversion) {
    ASSERT_TRUE(StartBackend());
    for (unsigned rate : {8000u, 11025u, 22050u, 32000u, 44100u, 48000u, 96000u}) {
        for (int room : {1, 2047, 2048, 3001, 8192}) {
            const int frames = RawFramesThatFit(4096, rate, room);
            EXPECT_LE(RawOutputCount(frames, rate), room) << rate << " " << room;
            if (frames < 4096) {
                EXPECT_GT(RawOutputCount(frames + 1, rate), room) << rate << " " << room;
            }
        }
    }
    EXPECT_EQ(RawFramesThatFit(4096, 44100, 0), 0);
    EXPECT_EQ(RawOutputCount(100, 0), 0);
}

}  // namespace
