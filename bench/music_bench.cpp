// A music track's start against the decoder's own open, and the frame
// update's music with its checks, for tracks of 1, 3 and 6 minutes encoded
// at oggenc -q 5 (tests/scripts/ogg_fixtures.cmake).
//
// BM_TrackStart times, alternately in one loop, the decoder's open (and
// close) of the whole track and the player's OGG_PlayTrack (and OGG_Stop)
// of the same track, from the file system's buffer (source 0; the engine's
// load is left out: the benchmark's loader hands over a buffer it already
// holds) or from disk (source 1, the file in the page cache); with resume:1
// both then go to the track's middle (the decoder's seek, and a start with
// that position, which checks the whole track first). BM_MusicFrame
// runs OGG_Update once per 60 Hz frame (735 samples at 44100 Hz) through
// the track; with whole:1 the start checked the whole track, so the frames
// check nothing and the difference is what the checks during play cost.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "output/ring.h"
#include "state/state.h"
#include "streams/decoder.h"
#include "streams/music.h"
#include "streams/raw.h"
#include "support/fake_engine.h"
#include "support/files.h"

namespace {

constexpr int kFrameSamples = 735;

fake::Engine *engine;
std::vector<uint8_t> track_bytes;  // what the loader below hands over

int LoadHeld(const char *, void **buffer) {
    if (buffer == nullptr || track_bytes.empty()) return -1;
    *buffer = track_bytes.data();
    return static_cast<int>(track_bytes.size());
}
int LoadNothing(const char *, void **buffer) {
    if (buffer != nullptr) *buffer = nullptr;
    return -1;
}
void FreeHeld(void *) {}

std::string TrackPath(int seconds) {
    return std::string(OGG_LONG_DIR) + "/music" + std::to_string(seconds) + ".ogg";
}

// The backend as far as the music needs it, with a game directory whose
// music/Track02.ogg is the track; source 0 loads it through the file system.
bool Setup(benchmark::State &state, int seconds, bool disk) {
    if (engine == nullptr) {
        engine = new fake::Engine;
        s_import = engine->Import();
        s_started = 1;
        s_output.speed = 44100;
        OGG_Init();
    }
    const std::string path = TrackPath(seconds);
    track_bytes = testproc::ReadBytes(path);
    if (track_bytes.empty()) {
        state.SkipWithError(("no track at " + path).c_str());
        return false;
    }
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("tonewell-music-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "music");
    std::filesystem::remove(dir / "music/Track02.ogg");
    std::filesystem::create_symlink(path, dir / "music/Track02.ogg");
    engine->game_directory = dir.string();
    s_import.FS_LoadFile = disk ? LoadNothing : LoadHeld;
    s_import.FS_FreeFile = FreeHeld;
    if (disk) track_bytes.clear();
    return true;
}

double Seconds(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

void BM_TrackStart(benchmark::State &state) {
    const bool disk = state.range(0) != 0;
    const int seconds = static_cast<int>(state.range(1));
    const int position = state.range(2) != 0 ? seconds * 44100 / 2 : 0;
    if (!Setup(state, seconds, disk)) return;
    const std::string path = TrackPath(seconds);
    const std::vector<uint8_t> bytes = testproc::ReadBytes(path);
    double open = 0, start = 0;
    for (auto _ : state) {
        auto t = std::chrono::steady_clock::now();
        int error = 0;
        stb_vorbis *v = disk ? stb_vorbis_open_filename(path.c_str(), &error, nullptr)
                             : stb_vorbis_open_memory(bytes.data(), static_cast<int>(bytes.size()),
                                                      &error, nullptr);
        if (v != nullptr && position != 0)
            stb_vorbis_seek_frame(v, static_cast<unsigned>(position));
        if (v != nullptr) stb_vorbis_close(v);
        open += Seconds(t);
        t = std::chrono::steady_clock::now();
        OGG_PlayTrack(2, position, 0);
        const bool playing = OGG_PlayerState().stopped == 0;
        OGG_Stop();
        start += Seconds(t);
        if (v == nullptr || !playing) {
            state.SkipWithError("the track did not open");
            return;
        }
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["open_us"] = 1e6 * open / n;
    state.counters["start_us"] = 1e6 * start / n;
    state.counters["added_us"] = 1e6 * (start - open) / n;
    state.counters["track_bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_TrackStart)
    ->ArgNames({"source", "seconds", "resume"})
    ->ArgsProduct({{0, 1}, {60, 180, 360}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

void BM_MusicFrame(benchmark::State &state) {
    const bool disk = state.range(0) != 0;
    const bool whole = state.range(1) != 0;
    if (!Setup(state, 180, disk)) return;
    // A stretch longer than any track makes the start check it whole.
    OGG_SetCheckAhead(whole ? size_t{1} << 30 : kOggCheckAhead);
    for (auto _ : state) {
        if (OGG_PlayerState().stopped != 0) {
            state.PauseTiming();
            painted_time = raw_end = 0;
            OGG_PlayTrack(2, 0, 0);
            state.ResumeTiming();
        }
        painted_time += kFrameSamples;
        OGG_Update();
    }
    OGG_Stop();
    OGG_SetCheckAhead(kOggCheckAhead);
}
BENCHMARK(BM_MusicFrame)
    ->ArgNames({"source", "whole"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
