// The sample cache: conversion to the output rate, the loader's paths and
// every failure with its messages, on a started backend (dummy device).
#include "samples/cache.h"

#include <gtest/gtest.h>

#include <utility>

#include "lifecycle/lifecycle.h"
#include "output/ring.h"
#include "samples/registry.h"
#include "samples_support.h"
#include "support/backend_fixture.h"
#include "support/wav_writer.h"

namespace {

using samples_test::Console;
using samples_test::Ramp16;
using wav::CanonicalWav;
using wav::CanonicalWav16;
using wav::Pcm16;
using wav::WavBuilder;

// Expected allocation sizes are this header plus the bytes of sample data, since a cache is
// checked as one single allocation.
constexpr int kHeader = static_cast<int>(sizeof(samplecache_t));

class SampleCache : public BackendTest {
protected:
    // Sets the cvars before the backend starts and checks the output rate that results: 44100 for
    // 44, 22050 for anything else. A failed ASSERT here leaves this helper but not the calling
    // test, which carries on.
    void Start(int khz = 44, bool as8bit = false) {
        engine.SetCvar("s_khz", std::to_string(khz));
        engine.SetCvar("s_loadas8bit", as8bit ? "1" : "0");
        ASSERT_TRUE(StartBackend());
        ASSERT_EQ(s_output.speed, khz == 44 ? 44100 : 22050);
        // Drops whatever the start printed, so that later console checks see the loader's messages
        // alone.
        engine.ClearConsole();
    }
    sfx_t *Entry(const char *name) { return S_FindName(name, 1); }
};

// Reads one value at the cache's own width, as signed data in both widths. The index is not
// checked, so callers must keep it below sc->length.
int Value(const samplecache_t *sc, int i) {
    if (sc->width == 2) return reinterpret_cast<const int16_t *>(sc->data)[i];
    return reinterpret_cast<const int8_t *>(sc->data)[i];
}

// One source file with the settings and the cache expected from it. Length and loopstart count
// cache values, with -1 for no loop, while block counts bytes and need not equal length times
// width.
struct CacheCase {
    const char *label;
    int khz;
    bool as8bit;
    std::vector<uint8_t> file;
    int length;
    int loopstart;
    int width;
    int block;                                // bytes behind the header
    std::vector<std::pair<int, int>> probes;  // cache index, value
};

// Pairs each value with its position, for cases short enough to check in full: {0, -128} becomes
// {0, 0}, {1, -128}.
std::vector<std::pair<int, int>> Every(const std::vector<int> &values) {
    std::vector<std::pair<int, int>> out;
    for (size_t i = 0; i < values.size(); i++) out.emplace_back(static_cast<int>(i), values[i]);
    return out;
}

// The cue is written as given, even when negative or past the data, so the loop start cases can
// feed the loader bad positions.
std::vector<uint8_t> Mono16Looped(int rate, int values, int cue) {
    return WavBuilder().Fmt(rate, 16, 1).Cue(cue).Data(Pcm16(Ramp16(values))).Bytes();
}

std::vector<CacheCase> Cases() {
    std::vector<CacheCase> cases;
    // The step is 22050 / 44100 = 0.5 source values per cache value, giving 1000 / 0.5 = 2000
    // values and a loop start of 100 / 0.5 = 200. Index 3 falls on source position 1.5 and takes
    // value 1, without interpolation.
    cases.push_back({"22050 on 44100: each value twice, loop start doubled",
                     44,
                     false,
                     Mono16Looped(22050, 1000, 100),
                     2000,
                     200,
                     2,
                     4000,
                     {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {1998, 999}, {1999, 999}}});
    // The step is 2, so 1000 values become 500, the loop start 100 becomes 50, and the last index,
    // 499, reads source value 998.
    cases.push_back({"44100 on 22050: every second value, loop start halved",
                     22,
                     false,
                     Mono16Looped(44100, 1000, 100),
                     500,
                     50,
                     2,
                     1000,
                     {{0, 0}, {1, 2}, {2, 4}, {499, 998}}});
    // The length comes from the exact ratio, 1000 * 44100 / 8000 = 5512.5, cut to 5512. The walk
    // instead uses 8000 / 44100 in whole 256ths, 46.4 cut to 46, so index 5504 reads 5504 * 46 /
    // 256 = 989 and index 5511 reads 990.
    cases.push_back({"8000 on 44100: increment 46, source 990 last",
                     44,
                     false,
                     CanonicalWav16(8000, 1, Ramp16(1000)),
                     5512,
                     -1,
                     2,
                     11024,
                     {{0, 0}, {5, 0}, {6, 1}, {5503, 988}, {5504, 989}, {5511, 990}}});
    // WAV stores 8-bit values unsigned around 128, and the cache holds them signed: 0 becomes -128
    // and 200 becomes 72.
    cases.push_back({"8-bit source", 44, false, CanonicalWav(44100, 8, 1, {128, 0, 255, 200}), 4,
                     -1, 1, 4, Every({0, -128, 127, 72})});
    // Taking the high byte rounds down, so -1 stays -1 where a division by 256 would give 0. The
    // block is 3 values of 2 source bytes, 6 in all, although the cache uses one byte per value.
    cases.push_back({"s_loadas8bit keeps the high byte; block sized for the source", 44, true,
                     CanonicalWav16(44100, 1, {-1, 255, 256}), 3, -1, 1, 6, Every({-1, 0, 1})});
    // The mean truncates toward zero: -100 and -301 give -200, not -201. The cue of 4 is expected
    // at index 4; doubling it for the rate alone would give 8, which is already the cache's end.
    cases.push_back({"stereo 16-bit becomes one stream of channel means", 44, false,
                     WavBuilder()
                         .Fmt(22050, 16, 2)
                         .Cue(4)
                         .Data(Pcm16({100, 300, -100, -301, 0, 0, 10, 20}))
                         .Bytes(),
                     8, 4, 2, 16, Every({200, 200, -200, -200, 0, 0, 15, 15})});
    // As signed values 255 and 1 are 127 and -127, with mean 0; 200 and 100 are 72 and -28, with
    // mean 22.
    cases.push_back({"stereo 8-bit", 44, false, CanonicalWav(44100, 8, 2, {255, 1, 200, 100}), 2,
                     -1, 1, 2, Every({0, 22})});
    // 500 / 0.5 = 1000 equals the length, one past the last index, 999.
    cases.push_back({"loop start at the cache's end is dropped",
                     44,
                     false,
                     Mono16Looped(22050, 500, 500),
                     1000,
                     -1,
                     2,
                     2000,
                     {}});
    // Source value 499 starts at index 998 and fills the last two cache values, so this is the
    // latest loop start that survives at this step.
    cases.push_back({"loop start on the last value is kept",
                     44,
                     false,
                     Mono16Looped(22050, 500, 499),
                     1000,
                     998,
                     2,
                     2000,
                     {}});
    cases.push_back({"loop start past the data is dropped",
                     44,
                     false,
                     Mono16Looped(44100, 500, 600),
                     500,
                     -1,
                     2,
                     1000,
                     {}});
    cases.push_back({"negative loop start is dropped",
                     44,
                     false,
                     Mono16Looped(44100, 500, -5),
                     500,
                     -1,
                     2,
                     1000,
                     {}});
    // The step is 88200 / 22050 = 4, and -3 / 4 truncates to 0. The sign therefore counts after
    // scaling, which is why -5 at step 1 in the case above is dropped and this one is kept.
    cases.push_back({"loop start under one step before the first value truncates to 0",
                     22,
                     false,
                     Mono16Looped(88200, 1000, -3),
                     250,
                     0,
                     2,
                     500,
                     {}});
    return cases;
}

TEST_F(SampleCache, Conversions) {
    for (const CacheCase &c : Cases()) {
        SCOPED_TRACE(c.label);
        // A backend started afresh for every case, at the case's settings.
        Start(c.khz, c.as8bit);
        // Cleared after the start, so the comparison below sees this load's allocation and nothing
        // earlier.
        engine.alloc_sizes.clear();
        engine.AddFile("sound/case.wav", c.file);

        sfx_t *sfx = Entry("case.wav");
        samplecache_t *sc = S_LoadSound(sfx);
        ASSERT_NE(sc, nullptr);
        EXPECT_EQ(sfx->cache, sc);
        EXPECT_EQ(sc->length, c.length);
        EXPECT_EQ(sc->loopstart, c.loopstart);
        EXPECT_EQ(sc->width, c.width);
        EXPECT_EQ(sc->stereo, 0);
        EXPECT_EQ(sc->speed, s_output.speed);
        // Comparing the whole list also proves that the load made exactly one allocation.
        EXPECT_EQ(engine.alloc_sizes, std::vector<int>{kHeader + c.block});
        for (auto [index, value] : c.probes)
            EXPECT_EQ(Value(sc, index), value) << "index " << index;
        EXPECT_EQ(engine.open_file_buffers, 0);
        EXPECT_TRUE(engine.console.empty());

        // The shutdown has to release the loaded cache as well, and the next case needs a stopped
        // backend to start with its own settings.
        S_Shutdown();
        EXPECT_TRUE(engine.blocks.empty());
    }
}

// The 8000 Hz walk never reaches the last ten source values.
TEST_F(SampleCache, SlowWalkStopsShortOfTheEnd) {
    Start();
    engine.AddFile("sound/slow.wav", CanonicalWav16(8000, 1, Ramp16(1000)));
    const samplecache_t *sc = S_LoadSound(Entry("slow.wav"));
    ASSERT_NE(sc, nullptr);
    int highest = 0;
    for (int i = 0; i < sc->length; i++) {
        const int v = Value(sc, i);
        // Each value repeats the one before or is one higher, so the walk neither skips a source
        // value nor steps back on its way up.
        EXPECT_TRUE(v == highest || v == highest + 1) << "index " << i;
        highest = v;
    }
    EXPECT_EQ(highest, 990);
}

// A leading # is removed and the rest used as the full path, a leading * is refused without a file
// request, and other names get the sound directory in front.
TEST_F(SampleCache, Paths) {
    Start();
    const std::vector<uint8_t> file = CanonicalWav16(44100, 1, {1, 2, 3});
    engine.AddFile("music/root.wav", file);
    engine.AddFile("sound/under.wav", file);

    EXPECT_NE(S_LoadSound(Entry("#music/root.wav")), nullptr);
    EXPECT_NE(S_LoadSound(Entry("under.wav")), nullptr);
    EXPECT_EQ(S_LoadSound(Entry("*step.wav")), nullptr);

    // The new directory applies to the next load without a restart. The file does not exist, and
    // its path still shows up in files_loaded, which records requests rather than successes.
    engine.SetCvar("s_sounddir", "effects");
    S_LoadSound(Entry("other.wav"));

    // A path of 63 characters is looked for; a longer one is never cut to
    // fit (it would name another file) and is not looked for at all.
    const std::string fits(55, 'x');
    // With the 8 characters of "effects/" the 55-character name makes a path of exactly 63, while
    // this one makes 71.
    const std::string longest(63, 'x');
    S_LoadSound(Entry(fits.c_str()));
    engine.ClearConsole();
    EXPECT_EQ(S_LoadSound(Entry(longest.c_str())), nullptr);
    EXPECT_EQ(Console(engine), std::vector<std::string>{
                                   "dev: S_LoadSound: couldn't load 'effects/" + longest + "'\n"});

    EXPECT_EQ(engine.files_loaded,
              (std::vector<std::string>{"music/root.wav", "sound/under.wav", "effects/other.wav",
                                        "effects/" + fits}));
    EXPECT_EQ(engine.open_file_buffers, 0);
}

TEST_F(SampleCache, BuiltCacheTouchesNoFile) {
    Start();
    engine.AddFile("sound/a.wav", CanonicalWav16(44100, 1, {1, 2, 3}));
    sfx_t *sfx = Entry("a.wav");
    samplecache_t *first = S_LoadSound(sfx);
    ASSERT_NE(first, nullptr);
    // With the files gone, a second read would fail, so getting the same pointer back shows that
    // the stored cache was used.
    engine.files.clear();
    EXPECT_EQ(S_LoadSound(sfx), first);
    EXPECT_EQ(engine.files_loaded.size(), 1u);
    EXPECT_EQ(engine.alloc_sizes.size(), 1u);
}

struct FailureCase {
    const char *label;
    bool present;
    std::vector<uint8_t> file;
    std::vector<std::string> console;
};

// The messages show how far a load got. An unreadable or unsupported format ends with the skip
// line alone, while a file whose format is accepted but whose length is unusable gets the zero
// length line followed by the precache line.
TEST_F(SampleCache, FailuresReportInOrderAndReleaseTheFile) {
    const std::string skip = "S_LoadSound: skipping 'bad.wav' (expected mono or stereo sample)\n";
    // The loader prints this text for every unusable length or rate, including sounds that are far
    // too long.
    const std::string zero = "SDL_Cache: invalid sound file 'bad.wav' (zero length)\n";
    const std::string precache = "S_LoadSound: couldn't precache 'sound/bad.wav'\n";
    // One value at step 2 gives 1 / 2 = 0 cache values. At 1 Hz, 50000 values would need 50000 *
    // 44100 = 2205000000, above the 32-bit limit of 2147483647. Both 1 Hz cases also lie below the
    // lowest accepted source rate.
    const std::vector<FailureCase> cases = {
        {"missing file", false, {}, {"dev: S_LoadSound: couldn't load 'sound/bad.wav'\n"}},
        {"empty file", true, {}, {skip}},
        {"not RIFF",
         true,
         WavBuilder("JUNK", "WAVE").Bytes(),
         {"Missing RIFF/WAVE chunks\n", skip}},
        {"no fmt", true, WavBuilder().Data({0, 0}).Bytes(), {"Missing fmt chunk\n", skip}},
        {"float samples",
         true,
         WavBuilder().Fmt(44100, 32, 1, 3).Data({0, 0, 0, 0}).Bytes(),
         {"Microsoft PCM format only\n", skip}},
        {"three channels", true, CanonicalWav16(44100, 3, {1, 2, 3}), {skip}},
        {"24-bit values", true, CanonicalWav(44100, 24, 1, wav::Pcm24({1, 2})), {skip}},
        {"4-bit values", true, CanonicalWav(44100, 4, 1, {1, 2}), {skip}},
        {"no data",
         true,
         WavBuilder().Fmt(44100, 16, 1).Bytes(),
         {"Missing data chunk\n", zero, precache}},
        {"no data, loop end set",
         true,
         WavBuilder().Fmt(44100, 16, 1).Cue(0).List(10).Bytes(),
         {"Missing data chunk\n", zero, precache}},
        {"bad loop length",
         true,
         WavBuilder().Fmt(44100, 16, 1).Cue(0).List(10).Data(Pcm16({1, 2})).Bytes(),
         {"error1: Sound bad.wav has a bad loop length", zero, precache}},
        {"empty data", true, CanonicalWav16(44100, 1, {}), {zero, precache}},
        // Step 2, as a 44100 source on a 22050 device.
        {"one value at step 2", true, CanonicalWav16(88200, 1, {7}), {zero, precache}},
        {"rate 0", true, CanonicalWav16(0, 1, {1, 2, 3}), {zero, precache}},
        {"negative rate", true, CanonicalWav16(-44100, 1, {1, 2, 3}), {zero, precache}},
        {"length past 32 bits",
         true,
         CanonicalWav16(1, 1, std::vector<int16_t>(50000)),
         {zero, precache}},
        // 12200 values at 1 Hz stretch to 538 million, past what a channel's
        // end time can count to.
        {"length past the clock",
         true,
         CanonicalWav16(1, 1, std::vector<int16_t>(12200)),
         {zero, precache}},
    };
    Start();
    // One entry serves all the cases. That works because a failed load leaves its cache null; a
    // cache left behind would be returned for the next case without reading its file.
    sfx_t *sfx = Entry("bad.wav");
    for (const FailureCase &c : cases) {
        SCOPED_TRACE(c.label);
        engine.files.clear();
        if (c.present) engine.AddFile("sound/bad.wav", c.file);
        for (int attempt = 0; attempt < 2; attempt++) {
            // Nothing is remembered: a second try reports the same again.
            engine.ClearConsole();
            EXPECT_EQ(S_LoadSound(sfx), nullptr);
            EXPECT_EQ(sfx->cache, nullptr);
            EXPECT_EQ(Console(engine), c.console);
            EXPECT_EQ(engine.open_file_buffers, 0);
        }
    }
    // Every failure above is found before memory is requested for the cache.
    EXPECT_TRUE(engine.alloc_sizes.empty());
}

// A source rate outside 1000..192000 Hz is refused like an empty file: a
// 24 KB file at 1 Hz would otherwise cost a gigabyte of cache.
TEST_F(SampleCache, SourceRatesOutsideTheBoundsAreRefused) {
    const std::string zero = "SDL_Cache: invalid sound file 'r.wav' (zero length)\n";
    const std::string precache = "S_LoadSound: couldn't precache 'sound/r.wav'\n";
    struct Case {
        int rate;
        bool loads;
    } cases[] = {{999, false}, {1000, true}, {192000, true}, {192001, false}};
    Start();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rate);
        engine.files.clear();
        // At 999 and 1000 Hz, 12000 values stretch to nearly the same length, about 529000, so the
        // rate itself must decide between them.
        engine.AddFile("sound/r.wav", CanonicalWav16(c.rate, 1, Ramp16(12000)));
        engine.ClearConsole();
        sfx_t *sfx = Entry("r.wav");
        const samplecache_t *sc = S_LoadSound(sfx);
        EXPECT_EQ(sc != nullptr, c.loads);
        if (sc == nullptr) {
            EXPECT_EQ(Console(engine), (std::vector<std::string>{zero, precache}));
        } else {
            // The entry is shared by all the rates. Without freeing and clearing its cache, the
            // load at 192000 would return the one built at 1000.
            s_import.Mem_Free(sfx->cache);
            sfx->cache = nullptr;
        }
        EXPECT_EQ(engine.open_file_buffers, 0);
    }
}

TEST_F(SampleCache, RefusedAllocation) {
    Start();
    engine.AddFile("sound/a.wav", CanonicalWav16(44100, 1, {1, 2, 3}));
    // Set after the start, so the refusal meets the cache's allocation and not those of the
    // backend's own start.
    engine.refuse_alloc = [](int) { return true; };
    sfx_t *sfx = Entry("a.wav");
    EXPECT_EQ(S_LoadSound(sfx), nullptr);
    EXPECT_EQ(sfx->cache, nullptr);
    // The length was valid, so the precache line comes without the zero length line.
    EXPECT_EQ(Console(engine),
              std::vector<std::string>{"S_LoadSound: couldn't precache 'sound/a.wav'\n"});
    EXPECT_EQ(engine.open_file_buffers, 0);
}

}  // namespace
