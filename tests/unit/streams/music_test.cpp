// The music player: track life cycle, the CD-audio fallback, fades, and
// what it feeds the raw stream.
#include "streams/music.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "music_support.h"
#include "output/ring.h"
#include "resample/converter.h"
#include "streams/ogg_check.h"
#include "streams/raw.h"
#include "support/backend_fixture.h"
#include "support/ogg_repair.h"

namespace {

using music_test::Consume;
using music_test::Decode;
using music_test::Decoded;
using music_test::Fixture;

// The pairs the raw stream must carry for a decoded track at volume factor
// vol (trunc(volume x 256)), each frame repeated `repeat` times.
std::vector<samplepair_t> Expected(const Decoded &d, int vol, int repeat = 1) {
    std::vector<samplepair_t> out;
    for (size_t i = 0; i + d.channels <= d.values.size(); i += d.channels) {
        const int left = d.values[i] * vol;
        const int right = d.values[i + d.channels - 1] * vol;
        for (int r = 0; r < repeat; r++) out.push_back({left, right});
    }
    return out;
}

void ExpectSameStream(const std::vector<samplepair_t> &got, const std::vector<samplepair_t> &want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); i++) {
        ASSERT_EQ(got[i].left, want[i].left) << "sample " << i;
        ASSERT_EQ(got[i].right, want[i].right) << "sample " << i;
    }
}

struct State {
    int track, position, looping;
};

class MusicTest : public BackendTest {
protected:
    void Start(const char *khz = "44") {
        engine.SetCvar("s_khz", khz);
        ASSERT_TRUE(StartBackend());
        engine.ClearConsole();
        engine.cd_calls.clear();
    }
    State GetState() {
        State s{-1, -1, -1};
        api.OGG_GetState(&s.track, &s.position, &s.looping);
        return s;
    }
    // Runs frame updates until the track stops, consuming `step` samples
    // between them, and checks after every update that the stream is topped
    // up to the fill bound and never more than the ring past painted_time.
    std::vector<samplepair_t> PlayToEnd(int step, int max_updates = 2000) {
        std::vector<samplepair_t> out;
        for (int n = 0; n < max_updates && OGG_PlayerState().stopped == 0; n++) {
            OGG_Update();
            EXPECT_LE(raw_end - painted_time, RAW_RING_SIZE);
            if (OGG_PlayerState().stopped == 0) {
                EXPECT_GE(raw_end - painted_time, kOggFillAhead);
            }
            const auto got = Consume(step);
            out.insert(out.end(), got.begin(), got.end());
        }
        EXPECT_EQ(OGG_PlayerState().stopped, 1) << "track did not end";
        for (;;) {
            const auto rest = Consume(RAW_RING_SIZE);
            if (rest.empty()) break;
            out.insert(out.end(), rest.begin(), rest.end());
        }
        return out;
    }
    std::string Invalid(const std::string &name, int error) {
        return "OGG_PlayTrack: '" + name + "' is not a valid Ogg Vorbis file (error " +
               std::to_string(error) + ").\n";
    }
    std::string Fallback(int track) {
        return "OGG_PlayTrack: Falling back to CD audio for track " + std::to_string(track) + ".\n";
    }
};

// Every track, mono or stereo, at the output rate or below it, reaches the
// raw stream whole and in order; the player never lets the stream run more
// than the ring past the mixer (a full mono block would add 4096 samples),
// and still tops it up to the fill bound.
struct LosslessCase {
    const char *fixture;
    const char *khz;
    int repeat;  // output samples per track frame
};

void PrintTo(const LosslessCase &c, std::ostream *os) {
    *os << c.fixture << " at " << c.khz;
}

class MusicLosslessTest : public MusicTest, public ::testing::WithParamInterface<LosslessCase> {};

TEST_P(MusicLosslessTest, WholeTrackReachesTheStream) {
    const LosslessCase &c = GetParam();
    Start(c.khz);
    const auto file = Fixture(c.fixture);
    ASSERT_FALSE(file.empty());
    engine.AddFile("music/Track02.ogg", file);
    api.OGG_PlayTrack(2, 0, 0);
    ASSERT_EQ(OGG_PlayerState().stopped, 0);
    // Small mixing steps keep the stream near its bound, where a whole
    // block would overrun unmixed entries.
    const auto got = PlayToEnd(700);
    ExpectSameStream(got, Expected(Decode(file), 128, c.repeat));
}

INSTANTIATE_TEST_SUITE_P(
    Tracks, MusicLosslessTest,
    ::testing::Values(LosslessCase{"mono44", "44", 1}, LosslessCase{"mono22", "44", 2},
                      LosslessCase{"stereo22", "44", 2}, LosslessCase{"stereo44_short", "44", 1},
                      LosslessCase{"mono22", "22", 1}),
    [](const auto &info) { return std::string(info.param.fixture) + "_at_" + info.param.khz; });

TEST_F(MusicTest, MusicVolumeScalesEveryBlockAndTrackEnds) {
    Start();
    engine.SetCvar("m_volume", "0.3");
    const auto file = Fixture("stereo44_short");
    engine.AddFile("music/Track04.ogg", file);
    api.OGG_PlayTrack(4, 0, 0);
    EXPECT_EQ(engine.open_file_buffers, 1) << "kept while the track plays";
    EXPECT_NE(OGG_PlayerState().file_buffer, nullptr);
    const State playing = GetState();
    EXPECT_EQ(playing.track, 4);
    EXPECT_EQ(playing.looping, 0);

    const auto got = PlayToEnd(3000);
    ExpectSameStream(got, Expected(Decode(file), static_cast<int>(0.3f * 256.0f)));

    const State ended = GetState();
    EXPECT_EQ(ended.track, 0);
    EXPECT_EQ(ended.position, 0);
    EXPECT_EQ(ended.looping, 0);
    EXPECT_EQ(engine.open_file_buffers, 0) << "released when the track stops";
    EXPECT_EQ(OGG_PlayerState().file_buffer, nullptr);
    EXPECT_EQ(engine.CdCount("Stop"), 1);
    EXPECT_EQ(engine.files_loaded.size(), 1u) << "a track that does not loop is not reopened";
}

TEST_F(MusicTest, LoopingTrackStartsAgainWithoutFade) {
    Start();
    const auto file = Fixture("stereo44_short");
    const Decoded d = Decode(file);
    engine.AddFile("music/Track03.ogg", file);
    engine.client.time = 10000;
    api.OGG_PlayTrack(3, 0, 1);
    std::vector<samplepair_t> got;
    while (engine.files_loaded.size() < 2 && got.size() < 10 * d.values.size()) {
        OGG_Update();
        const auto more = Consume(3000);
        got.insert(got.end(), more.begin(), more.end());
    }
    ASSERT_EQ(engine.files_loaded.size(), 2u) << "reopened at its end";
    EXPECT_EQ(OGG_PlayerState().stopped, 0);
    const State s = GetState();
    EXPECT_EQ(s.track, 3);
    EXPECT_EQ(s.looping, 1);
    EXPECT_EQ(OGG_PlayerState().fade_end, 0);
    EXPECT_EQ(engine.CdCount("Stop"), 1);
    EXPECT_EQ(engine.open_file_buffers, 1) << "the first pass's buffer was released";

    // The next pass starts from the track's first sample at full volume.
    auto want = Expected(d, 128);
    const size_t pass = want.size();
    for (int n = 0; n < 20 && got.size() <= pass + 4096; n++) {
        OGG_Update();
        const auto more = Consume(3000);
        got.insert(got.end(), more.begin(), more.end());
    }
    ASSERT_GT(got.size(), pass + 4096);
    want.insert(want.end(), want.begin(), want.begin() + 4096);
    got.resize(pass + 4096);
    ExpectSameStream(got, want);
}

// A looping track shorter than one update's fill plays without a gap: the
// update restarts it as often as the fill bound asks. One without samples
// is reopened once per update and the update returns.
TEST_F(MusicTest, ShortLoopingTrackFillsEveryUpdate) {
    Start();
    const auto file = testproc::ReadBytes(std::string(OGG_REPRODUCER_DIR) + "/short_44_frames.ogg");
    const Decoded d = Decode(file);
    ASSERT_EQ(d.values.size(), 88u);
    engine.AddFile("music/Track03.ogg", file);
    api.OGG_PlayTrack(3, 0, 1);
    std::vector<samplepair_t> got;
    for (int n = 0; n < 5; n++) {
        OGG_Update();
        EXPECT_GE(raw_end - painted_time, kOggFillAhead) << "update " << n;
        const auto more = Consume(3000);
        got.insert(got.end(), more.begin(), more.end());
    }
    EXPECT_EQ(OGG_PlayerState().stopped, 0);
    EXPECT_EQ(engine.open_file_buffers, 1);
    const auto pass = Expected(d, 128);
    std::vector<samplepair_t> want;
    while (want.size() < got.size()) want.insert(want.end(), pass.begin(), pass.end());
    want.resize(got.size());
    ExpectSameStream(got, want);
}

// However many top-ups a frame runs (a catch-up frame paints in steps), the
// track is reopened once in it: each open may cost milliseconds of set-up.
TEST_F(MusicTest, LoopingTrackWithoutSamplesIsReopenedOncePerUpdate) {
    Start();
    engine.AddFile("music/Track03.ogg",
                   testproc::ReadBytes(std::string(OGG_REPRODUCER_DIR) + "/no_samples.ogg"));
    api.OGG_PlayTrack(3, 0, 1);
    ASSERT_EQ(OGG_PlayerState().stopped, 0);
    for (int n = 1; n <= 3; n++) {
        OGG_Update();
        for (int step = 0; step < 4; step++) OGG_TopUp();
        EXPECT_EQ(engine.files_loaded.size(), 1u + n);
    }
    EXPECT_EQ(OGG_PlayerState().stopped, 0);
    EXPECT_EQ(raw_end, 0);
}

// A resumed track starts at the frame holding the position and fades in
// over 1500 ms of client time: factor 0 at the start, 0.5 half-way, 1 at the
// end and after.
TEST_F(MusicTest, ResumeSeeksAndFadesIn) {
    Start();
    const auto file = Fixture("stereo44_long");
    const Decoded d = Decode(file, 44100);
    engine.AddFile("music/Track03.ogg", file);
    engine.client.time = 10000;
    api.OGG_PlayTrack(3, 44100, 1);
    ASSERT_EQ(OGG_PlayerState().stopped, 0);
    EXPECT_EQ(OGG_PlayerState().fade_end, 11500);
    const State s = GetState();
    EXPECT_EQ(s.track, 3);
    EXPECT_EQ(s.looping, 1);
    EXPECT_EQ(s.position, d.start);
    EXPECT_LE(d.start, 44100);
    EXPECT_GT(d.start, 44100 - 2048) << "the frame that holds the sample";

    struct Step {
        int time;
        int vol;  // trunc(fade x 0.5 x 256)
    };
    size_t frame = 0;
    for (const Step step : {Step{10000, 0}, Step{10750, 64}, Step{11500, 128}, Step{12000, 128}}) {
        engine.client.time = step.time;
        const int from = raw_end;
        OGG_Update();
        ASSERT_GT(raw_end, from);
        for (int t = from; t < raw_end; t++, frame++) {
            const samplepair_t got = raw_ring[t & RAW_RING_MASK];
            ASSERT_EQ(got.left, d.values[2 * frame] * step.vol) << "time " << step.time;
            ASSERT_EQ(got.right, d.values[2 * frame + 1] * step.vol) << "time " << step.time;
        }
        painted_time = raw_end;
    }

    // The engine's clock at the bottom of its range during a fade: the
    // factor is wild, but the time difference must not overflow.
    engine.client.time = INT32_MIN;
    const int from = raw_end;
    OGG_Update();
    EXPECT_GT(raw_end, from);
}

TEST_F(MusicTest, TrackZeroStopsMusicAndCd) {
    Start();
    engine.AddFile("music/Track02.ogg", Fixture("stereo44_short"));
    api.OGG_PlayTrack(2, 0, 0);
    ASSERT_EQ(OGG_PlayerState().stopped, 0);
    api.OGG_PlayTrack(0, 123, 1);
    EXPECT_EQ(OGG_PlayerState().stopped, 1);
    EXPECT_EQ(engine.open_file_buffers, 0);
    EXPECT_EQ(engine.cd_calls, std::vector<std::string>{"Stop"});
    EXPECT_EQ(OGG_PlayerState().track, 2) << "the last track started is remembered";
    const State s = GetState();
    EXPECT_EQ(s.track + s.position + s.looping, 0);
}

TEST_F(MusicTest, SameTrackAgainChangesNothing) {
    Start();
    engine.AddFile("music/Track05.ogg", Fixture("stereo44_short"));
    api.OGG_PlayTrack(5, 0, 0);
    OGG_Update();
    const State before = GetState();
    api.OGG_PlayTrack(5, 0, 1);
    api.OGG_PlayTrack(5, 44100, 1);
    const State after = GetState();
    EXPECT_EQ(after.track, 5);
    EXPECT_EQ(after.looping, 0);
    EXPECT_EQ(after.position, before.position);
    EXPECT_EQ(OGG_PlayerState().fade_end, 0);
    EXPECT_EQ(engine.files_loaded.size(), 1u);
    EXPECT_EQ(engine.CdCount("Stop"), 0);
}

TEST_F(MusicTest, AnotherTrackReleasesTheFirst) {
    Start();
    engine.AddFile("music/Track02.ogg", Fixture("stereo44_short"));
    engine.AddFile("music/Track03.ogg", Fixture("mono44"));
    api.OGG_PlayTrack(2, 0, 0);
    api.OGG_PlayTrack(3, 0, 1);
    EXPECT_EQ(engine.open_file_buffers, 1);
    EXPECT_EQ(engine.CdCount("Stop"), 1);
    const State s = GetState();
    EXPECT_EQ(s.track, 3);
    EXPECT_EQ(s.looping, 1);
    api.OGG_Stop();
    EXPECT_EQ(engine.open_file_buffers, 0);
}

TEST_F(MusicTest, MissingTrackFallsBackToCd) {
    for (const int cd_enabled : {1, 0}) {
        SCOPED_TRACE(cd_enabled);
        Start();
        engine.cd_enabled = cd_enabled;
        api.OGG_PlayTrack(7, 0, 1);
        std::vector<std::string> want{Invalid("/nonexistent/gamedir/music/Track07.ogg", 6)};
        if (cd_enabled) want.push_back(Fallback(7));
        EXPECT_EQ(engine.Printed(), want);
        EXPECT_EQ(engine.CdCount("Play 7 1"), cd_enabled);
        EXPECT_EQ(engine.files_loaded, std::vector<std::string>{"music/Track07.ogg"});
        const State s = GetState();
        EXPECT_EQ(s.track + s.position + s.looping, 0);
        EXPECT_EQ(OGG_PlayerState().track, 0) << "a failed start leaves the last track";
        api.S_Shutdown();
        engine.files_loaded.clear();
    }
}

// Files the engine's file system hands over that cannot be played: each is
// named in the message with its error code, its buffer is released, and
// the track goes to the CD-audio player.
struct InvalidMemoryCase {
    const char *name;
    std::vector<uint8_t> (*bytes)();
    int error;
};

std::vector<uint8_t> Garbage() {
    return std::vector<uint8_t>(4000, 0x41);
}
std::vector<uint8_t> SixChannels() {
    return Fixture("six_channels");
}
std::vector<uint8_t> Truncated() {
    auto f = Fixture("stereo44_short");
    f.resize(f.size() - 100);
    return f;
}
std::vector<uint8_t> BadCrc() {
    auto f = Fixture("stereo44_short");
    f[f.size() / 2] ^= 0x10;
    return f;
}
std::vector<uint8_t> HugeVendorLength() {
    auto f = Fixture("stereo44_short");
    // The comment packet opens the second page: 27 header bytes, its
    // segment table, then type and "vorbis", then the vendor length.
    const size_t page2 = 58;
    const size_t vendor = page2 + 27 + f[page2 + 26] + 7;
    f[vendor] = 0xf9, f[vendor + 1] = 0xff, f[vendor + 2] = 0xff, f[vendor + 3] = 0x7f;
    OggCheck_RepairCrcs(f.data(), f.size());
    return f;
}

void PrintTo(const InvalidMemoryCase &c, std::ostream *os) {
    *os << c.name;
}

class MusicInvalidMemoryTest : public MusicTest,
                               public ::testing::WithParamInterface<InvalidMemoryCase> {};

TEST_P(MusicInvalidMemoryTest, ReleasedAndHandedToCd) {
    Start();
    engine.cd_enabled = 1;
    engine.AddFile("music/Track02.ogg", GetParam().bytes());
    api.OGG_PlayTrack(2, 0, 0);
    EXPECT_EQ(engine.Printed(), (std::vector<std::string>{
                                    Invalid("music/Track02.ogg", GetParam().error), Fallback(2)}));
    EXPECT_EQ(engine.open_file_buffers, 0);
    EXPECT_EQ(OGG_PlayerState().stopped, 1);
    EXPECT_EQ(engine.CdCount("Play 2 0"), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Files, MusicInvalidMemoryTest,
    ::testing::Values(InvalidMemoryCase{"Garbage", Garbage, kOggErrorBadPages},
                      InvalidMemoryCase{"SixChannels", SixChannels, kOggErrorTooManyChannels},
                      InvalidMemoryCase{"Truncated", Truncated, kOggErrorBadPages},
                      InvalidMemoryCase{"BadCrc", BadCrc, kOggErrorBadPages},
                      InvalidMemoryCase{"HugeVendorLength", HugeVendorLength, kOggErrorBadHeaders}),
    [](const auto &info) { return std::string(info.param.name); });

// An empty file from the file system is no track: its buffer goes back and
// the game directory is tried.
TEST_F(MusicTest, EmptyFileIsReleasedAndDiskTried) {
    Start();
    engine.AddFile("music/Track02.ogg", {});
    api.OGG_PlayTrack(2, 0, 0);
    EXPECT_EQ(engine.open_file_buffers, 0);
    EXPECT_EQ(engine.Printed(),
              std::vector<std::string>{Invalid("/nonexistent/gamedir/music/Track02.ogg", 6)});
}

class MusicDiskTest : public MusicTest {
protected:
    std::filesystem::path dir;
    void SetUp() override {
        MusicTest::SetUp();
        char templ[] = "/tmp/tonewell-music-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
        std::filesystem::create_directories(dir / "music");
        engine.game_directory = dir.string();
    }
    void TearDown() override {
        MusicTest::TearDown();
        std::filesystem::remove_all(dir);
    }
    std::string Put(int track, const std::vector<uint8_t> &bytes) {
        char name[32];
        std::snprintf(name, sizeof name, "music/Track%02i.ogg", track);
        const auto path = dir / name;
        FILE *f = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        return path.string();
    }
};

TEST_F(MusicDiskTest, PlaysFromTheGameDirectory) {
    Start();
    const auto file = Fixture("stereo22");
    Put(2, file);
    api.OGG_PlayTrack(2, 0, 0);
    ASSERT_EQ(OGG_PlayerState().stopped, 0);
    EXPECT_EQ(OGG_PlayerState().file_buffer, nullptr);
    ExpectSameStream(PlayToEnd(2500), Expected(Decode(file), 128, 2));
}

TEST_F(MusicDiskTest, InvalidFilesOnDiskFallBack) {
    struct Case {
        std::vector<uint8_t> bytes;
        int error;
    };
    const Case cases[] = {{Garbage(), kOggErrorBadPages},
                          {SixChannels(), kOggErrorTooManyChannels},
                          {HugeVendorLength(), kOggErrorBadHeaders}};
    Start();
    engine.cd_enabled = 1;
    int track = 10;
    for (const Case &c : cases) {
        engine.ClearConsole();
        const std::string path = Put(track, c.bytes);
        api.OGG_PlayTrack(track, 0, 1);
        EXPECT_EQ(engine.Printed(),
                  (std::vector<std::string>{Invalid(path, c.error), Fallback(track)}));
        EXPECT_EQ(OGG_PlayerState().stopped, 1);
        track++;
    }
}

// A track longer than the stretch the player checks ahead of the decoder,
// from the file system and from disk: whole, it plays whole; damaged in a
// page far past its start (a changed byte, or cut inside the page), it
// starts, plays every page before the damage, says once where it ends and
// ends there, its decoder never given the damaged page. Resumed, it is
// checked whole first, and refused.
enum class Damage { kNone, kChangedByte, kCut };

struct LongCase {
    const char *name;
    bool disk;
    Damage damage;
};

void PrintTo(const LongCase &c, std::ostream *os) {
    *os << c.name;
}

class MusicLongTrackTest : public MusicDiskTest, public ::testing::WithParamInterface<LongCase> {
protected:
    // The start of the first page at or past `at`.
    static size_t PageAtOrPast(const std::vector<uint8_t> &f, size_t at) {
        size_t p = 0;
        while (p < at) {
            size_t length = 27 + f[p + 26];
            for (int i = 0; i < f[p + 26]; i++) length += f[p + 27 + i];
            p += length;
        }
        return p;
    }
    // Hands the file over and returns the name its messages give.
    std::string Offer(const std::vector<uint8_t> &file) {
        if (GetParam().disk) return Put(2, file);
        engine.AddFile("music/Track02.ogg", file);
        return "music/Track02.ogg";
    }
};

TEST_P(MusicLongTrackTest, PlaysUpToTheFirstDamagedPage) {
    Start();
    engine.cd_enabled = 1;
    const auto whole = testproc::ReadBytes(std::string(OGG_LONG_DIR) + "/music20.ogg");
    ASSERT_GT(whole.size(), 2 * kOggCheckAhead);
    const size_t page = PageAtOrPast(whole, whole.size() * 3 / 4);
    auto file = whole;
    if (GetParam().damage == Damage::kChangedByte) file[page + 100] ^= 0x20;
    if (GetParam().damage == Damage::kCut) file.resize(page + 100);
    const std::vector<uint8_t> heard(
        whole.begin(), GetParam().damage == Damage::kNone ? whole.end() : whole.begin() + page);
    const std::string name = Offer(file);

    api.OGG_PlayTrack(2, 0, 0);
    EXPECT_EQ(engine.Printed(), std::vector<std::string>{}) << "the start checked the whole track";
    ASSERT_EQ(OGG_PlayerState().stopped, 0);
    ExpectSameStream(PlayToEnd(2500), Expected(Decode(heard), 128));
    if (GetParam().damage == Damage::kNone) {
        EXPECT_EQ(engine.Printed(), std::vector<std::string>{});
        return;
    }
    EXPECT_EQ(engine.Printed(),
              std::vector<std::string>{
                  "OGG_Update: '" + name + "' is not a valid Ogg Vorbis file past byte " +
                  std::to_string(page) + " (error 101); the track ends there.\n"});

    engine.ClearConsole();
    api.OGG_PlayTrack(2, 44100, 0);
    EXPECT_EQ(engine.Printed(),
              (std::vector<std::string>{Invalid(name, kOggErrorBadPages), Fallback(2)}));
    EXPECT_EQ(OGG_PlayerState().stopped, 1);
    // A disk track's block went back, each time.
    EXPECT_TRUE(engine.blocks.empty());
    EXPECT_EQ(engine.bad_mem_frees, 0);
}

// A disk track is read into a block of the engine's; without one it is an
// invalid track, handed to the CD-audio player.
TEST_F(MusicDiskTest, TrackWithoutMemoryFallsBack) {
    Start();
    engine.cd_enabled = 1;
    const std::string path = Put(2, Fixture("stereo22"));
    engine.refuse_alloc = [](int) { return true; };
    api.OGG_PlayTrack(2, 0, 0);
    EXPECT_EQ(engine.Printed(),
              (std::vector<std::string>{Invalid(path, VORBIS_outofmem), Fallback(2)}));
    EXPECT_EQ(OGG_PlayerState().stopped, 1);
}

INSTANTIATE_TEST_SUITE_P(Tracks, MusicLongTrackTest,
                         ::testing::Values(LongCase{"MemoryWhole", false, Damage::kNone},
                                           LongCase{"MemoryChangedByte", false,
                                                    Damage::kChangedByte},
                                           LongCase{"MemoryCut", false, Damage::kCut},
                                           LongCase{"DiskWhole", true, Damage::kNone},
                                           LongCase{"DiskChangedByte", true, Damage::kChangedByte},
                                           LongCase{"DiskCut", true, Damage::kCut}),
                         [](const auto &info) { return std::string(info.param.name); });

// Only a regular file on disk is a track: opening a FIFO would block the
// engine for good, and a folder holds nothing to decode. Each is an invalid
// track, handed to the CD-audio player.
TEST_F(MusicDiskTest, OnlyRegularFilesAreOpened) {
    Start();
    engine.cd_enabled = 1;
    const std::string fifo = (dir / "music/Track05.ogg").string();
    const std::string folder = (dir / "music/Track06.ogg").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directory(folder);
    const std::pair<int, std::string> cases[] = {{5, fifo}, {6, folder}};
    for (const auto &[track, path] : cases) {
        engine.ClearConsole();
        api.OGG_PlayTrack(track, 0, 0);
        EXPECT_EQ(engine.Printed(), (std::vector<std::string>{
                                        Invalid(path, VORBIS_file_open_failure), Fallback(track)}));
        EXPECT_EQ(OGG_PlayerState().stopped, 1);
    }
}

// A game directory too long for the name buffer is a track that cannot be
// opened: the message names the whole path, nothing cut is tried.
TEST_F(MusicTest, OverlongPathIsNotCut) {
    Start();
    engine.cd_enabled = 1;
    const std::string dir = "/tmp/" + std::string(245, 'd');
    engine.game_directory = dir;  // 250 bytes: "/music/Track02.ogg" takes it past 259
    api.OGG_PlayTrack(2, 0, 0);
    EXPECT_EQ(engine.Printed(),
              (std::vector<std::string>{Invalid(dir + "/music/Track02.ogg", 6), Fallback(2)}));
    EXPECT_EQ(engine.CdCount("Play 2 0"), 1);
    // One byte shorter fits exactly (259 characters and the terminator).
    engine.ClearConsole();
    engine.game_directory = "/tmp/" + std::string(236, 'd');
    api.OGG_PlayTrack(2, 0, 0);
    EXPECT_EQ(engine.Printed().size(), 2u);
    EXPECT_EQ(engine.Printed()[0].size(),
              Invalid(engine.game_directory + "/music/Track02.ogg", 6).size());
}

TEST_F(MusicTest, OffBeforeInitAndAfterShutdown) {
    engine.AddFile("music/Track02.ogg", Fixture("stereo44_short"));
    for (int phase = 0; phase < 2; phase++) {
        SCOPED_TRACE(phase == 0 ? "before init" : "after shutdown");
        engine.cd_calls.clear();
        api.OGG_PlayTrack(2, 0, 1);
        EXPECT_TRUE(engine.files_loaded.empty());
        const State s = GetState();
        EXPECT_EQ(s.track + s.position + s.looping, 0);
        api.OGG_Stop();
        OGG_Update();
        EXPECT_EQ(engine.cd_calls, (std::vector<std::string>{"Stop", "Update"}));
        if (phase == 0) {
            Start();
            EXPECT_EQ(OGG_PlayerState().started, 1);
            EXPECT_EQ(OGG_PlayerState().stopped, 1);
            api.S_Shutdown();
            EXPECT_EQ(OGG_PlayerState().started, 0);
            EXPECT_EQ(engine.CdCount("Shutdown"), 1);
        }
    }
}

TEST_F(MusicTest, InitAsksForMusicVolumeAndStartsCd) {
    Start();
    bool asked = false;
    for (const auto &get : engine.cvar_gets) {
        if (get.name == "m_volume") {
            asked = true;
            EXPECT_EQ(get.default_value, "0.5");
            EXPECT_EQ(get.flags, CVAR_SAVED);
        }
    }
    EXPECT_TRUE(asked);
    EXPECT_NE(m_volume, nullptr);
    const State idle = GetState();
    EXPECT_EQ(idle.track + idle.position + idle.looping, 0);
    OGG_Update();
    EXPECT_EQ(engine.cd_calls, std::vector<std::string>{"Update"});
}

}  // namespace

// With s_resample 1 a track converted block by block as it streams is the
// track converted in one piece, to the converter's own rounding: its state
// carries from block to block, so no block boundary shows.
struct ConvertedCase {
    const char *path;  // below the build's fixture folders
    int rate;
    int channels;
    const char *khz = "44";
};

class MusicConvertedTest : public MusicTest, public ::testing::WithParamInterface<ConvertedCase> {};

TEST_P(MusicConvertedTest, BlocksJoinAsOnePiece) {
    const ConvertedCase &c = GetParam();
    engine.SetCvar("s_resample", "1");
    Start(c.khz);
    const int out_rate = s_output.speed;
    const auto file = testproc::ReadBytes(c.path);
    ASSERT_FALSE(file.empty()) << c.path;
    engine.AddFile("music/Track02.ogg", file);
    api.OGG_PlayTrack(2, 0, 0);
    const auto got = PlayToEnd(700);

    const Decoded d = Decode(file);
    ASSERT_EQ(d.rate, c.rate);
    ASSERT_EQ(d.channels, c.channels);
    RateConverter converter;
    ASSERT_TRUE(RateConverter_Open(&converter, RateQuality::kStream, d.channels, d.rate, out_rate));
    std::vector<float> in(d.values.size());
    RateConverter_ToFloat(d.values.data(), in.data(), static_cast<int>(in.size()));
    const int in_frames = static_cast<int>(in.size()) / d.channels;
    std::vector<float> out(
        static_cast<size_t>(in_frames * static_cast<long long>(out_rate) / d.rate + 4096) *
        d.channels);
    int made = 0, taken = 0;
    for (;;) {
        int used = 0;
        const int n =
            RateConverter_Process(&converter, in.data() + taken * d.channels, in_frames - taken,
                                  true, out.data() + made * d.channels,
                                  static_cast<int>(out.size()) / d.channels - made, &used);
        ASSERT_GE(n, 0);
        if (n == 0) break;
        made += n;
        taken += used;
    }
    RateConverter_Close(&converter);
    std::vector<int16_t> whole(static_cast<size_t>(made * d.channels));
    RateConverter_ToShort(out.data(), whole.data(), static_cast<int>(whole.size()));

    ASSERT_EQ(got.size(), static_cast<size_t>(made));
    for (int i = 0; i < made; i++) {
        const int left = whole[static_cast<size_t>(i * d.channels)] * 128;
        const int right = whole[static_cast<size_t>(i * d.channels + d.channels - 1)] * 128;
        ASSERT_NEAR(got[static_cast<size_t>(i)].left, left, 128) << "frame " << i;
        ASSERT_NEAR(got[static_cast<size_t>(i)].right, right, 128) << "frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tracks, MusicConvertedTest,
    ::testing::Values(ConvertedCase{OGG_ENCODER_DIR "/q5_48000_stereo.ogg", 48000, 2},
                      ConvertedCase{OGG_FIXTURE_DIR "/mono22.ogg", 22050, 1},
                      // Longer than the pages checked at the start: the
                      // converted fill moves the check on as it decodes.
                      ConvertedCase{OGG_LONG_DIR "/music20.ogg", 44100, 2, "22"}),
    [](const auto &info) {
        return std::to_string(info.param.rate) + "_" + std::to_string(info.param.channels);
    });
